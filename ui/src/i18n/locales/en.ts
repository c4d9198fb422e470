// English: the reference and the fallback of every other language.
const en = {
  common: {
    loading: "Loading...",
  },
  launch: {},
  sidebar: {},
  dialogs: {},
  settings: {},
  mods: {},
  news: {},
  account: {},
};

export default en;
