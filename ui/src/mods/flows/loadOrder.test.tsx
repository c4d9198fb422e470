import { beforeEach, describe, expect, it } from "vitest";
import { ErrorDialog } from "../../dialogs";
import { ctx, dialog, fake, invokedAfter, startFlowTest, store } from "../../test/modFlows";
import { installed, modFile, seed } from "../../test/modsBridge";
import { moveMod } from "./loadOrder";

beforeEach(startFlowTest);

describe("load order", () => {
  beforeEach(() => {
    seed("latest", [
      installed({ id: "a", loadOrder: 1, files: [modFile("a.qvz")] }),
      installed({ id: "map", loadOrder: 0, isMap: true, files: [modFile("m.qvz")] }),
      installed({ id: "b", loadOrder: 2, files: [modFile("b.qvz")] }),
      installed({ id: "c", loadOrder: 3, files: [modFile("c.qvz")] }),
    ]);
  });
  const orders = () => Object.fromEntries(store().getMods("latest").map((m) => [m.id, m.loadOrder]));

  it("moving up swaps with the neighbour through an order nobody holds, so archives sharing a stem never meet", async () => {
    await moveMod(ctx, 1, -1);
    expect(orders()).toEqual({ a: 2, map: 0, b: 1, c: 3 });
    expect(fake.calls("reorder_mod").map((c) => c.args)).toEqual([
      { profile: "latest", modId: "b", oldLoadOrder: 2, newLoadOrder: 4 },
      { profile: "latest", modId: "a", oldLoadOrder: 1, newLoadOrder: 2 },
      { profile: "latest", modId: "b", oldLoadOrder: 4, newLoadOrder: 1 },
    ]);
    expect(invokedAfter("reorder_mod", "save_mod_manifest")).toBe(true);
  });

  it("two moves started before the first finished run one after another and keep the files in step", async () => {
    const first = moveMod(ctx, 1, -1); // b above a
    const second = moveMod(ctx, 2, -1); // c, clicked at the bottom, above a where the first move left it
    await Promise.all([first, second]);
    expect(orders()).toEqual({ b: 1, map: 0, c: 2, a: 3 });
    const sequence = fake.commandNames().filter((n) => n === "reorder_mod" || n === "save_mod_manifest");
    expect(sequence).toEqual(["reorder_mod", "reorder_mod", "reorder_mod", "save_mod_manifest", "reorder_mod", "reorder_mod", "reorder_mod", "save_mod_manifest"]);
    // Replaying the renames from the first orders ends where the store says.
    const at: Record<string, number> = { a: 1, b: 2, c: 3 };
    for (const call of fake.calls("reorder_mod")) {
      expect(at[call.args.modId as string]).toBe(call.args.oldLoadOrder);
      at[call.args.modId as string] = call.args.newLoadOrder as number;
    }
    expect(at).toEqual({ a: 3, b: 1, c: 2 });
  });

  it("two clicks on one mod's up triangle move that mod twice", async () => {
    await Promise.all([moveMod(ctx, 2, -1), moveMod(ctx, 2, -1)]);
    expect(orders()).toEqual({ c: 1, map: 0, a: 2, b: 3 });
  });

  it("with gaps in the orders every mod the store renumbers gets its archives renamed", async () => {
    seed("latest", [
      installed({ id: "a", loadOrder: 2, files: [modFile("a.qvz")] }),
      installed({ id: "b", loadOrder: 3, files: [modFile("b.qvz")] }),
      installed({ id: "c", loadOrder: 5, files: [modFile("c.qvz")] }),
    ]);
    await moveMod(ctx, 2, -1);
    expect(orders()).toEqual({ a: 1, b: 3, c: 2 });
    expect(fake.calls("reorder_mod").map((c) => [c.args.modId, c.args.oldLoadOrder, c.args.newLoadOrder])).toEqual([
      ["a", 2, 1],
      ["c", 5, 2],
    ]);
  });

  it("the ends do not move further", async () => {
    await moveMod(ctx, 0, -1);
    await moveMod(ctx, 2, 1);
    expect(fake.calls("reorder_mod")).toHaveLength(0);
  });

  it("a failed rename puts the old order back, also on disk, and shows the error", async () => {
    let calls = 0;
    fake.bridge.command("reorder_mod", () => {
      calls += 1;
      if (calls === 2) throw "Cannot rename 'c-3.qvz': the file is locked by another process.";
      return null;
    });
    await moveMod(ctx, 1, 1);
    expect(orders()).toEqual({ a: 1, map: 0, b: 2, c: 3 });
    expect(fake.calls("reorder_mod").map((c) => [c.args.modId, c.args.oldLoadOrder, c.args.newLoadOrder])).toEqual([
      ["b", 2, 4],
      ["c", 3, 2],
      ["b", 4, 2],
    ]);
    expect(dialog().content).toBe(ErrorDialog);
    expect(fake.calls("save_mod_manifest")).toHaveLength(0);
  });
});

describe("load order with gaps", () => {
  it("a failed rename puts back the orders exactly as they were, gaps included", async () => {
    seed("latest", [
      installed({ id: "a", loadOrder: 2, files: [modFile("a.qvz")] }),
      installed({ id: "b", loadOrder: 4, files: [modFile("b.qvz")] }),
    ]);
    fake.failures.reorder_mod = "Cannot rename 'b-4.qvz' to 'b-1.qvz': another file already has that name in the game folder.";
    await moveMod(ctx, 1, -1);
    expect(store().getMods("latest").map((m) => [m.id, m.loadOrder])).toEqual([
      ["a", 2],
      ["b", 4],
    ]);
    expect(dialog().props.error).toContain("another file already has that name");
  });
});
