export interface LevelInfo {
  level: number;
  /** Per cent of the way from this level's lower bound to the next level. */
  progress: number;
  currentExp: number;
  maxExp: number;
}

/** Levels grow with the cube of three times the level: level n spans ((n-1)*3)^3 up to (n*3)^3. */
export function levelFromExperience(exp: number): LevelInfo {
  let level = Math.floor(Math.cbrt(exp) / 3) + 1;
  // A floating-point cube root may land a hair off a level's bound.
  if ((level * 3) ** 3 <= exp) level += 1;
  if (((level - 1) * 3) ** 3 > exp) level -= 1;
  const lower = ((level - 1) * 3) ** 3;
  const upper = (level * 3) ** 3;
  return { level, progress: ((exp - lower) / (upper - lower)) * 100, currentExp: exp, maxExp: upper };
}
