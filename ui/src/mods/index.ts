export { CustomModDetailPage, ModDetailPage } from "./ModDetailPages";
