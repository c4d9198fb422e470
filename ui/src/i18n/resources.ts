// The translation tables of every language, namespace by namespace.
import de from "./locales/de";
import en from "./locales/en";
import es from "./locales/es";
import fr from "./locales/fr";
import pt from "./locales/pt";
import ru from "./locales/ru";

export const resources = { en, es, de, fr, pt, ru } as const;
