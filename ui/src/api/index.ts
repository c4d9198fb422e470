export { commands } from "./commands";
export type { CommandArgs, CommandName, CommandResult, CommandSignatures } from "./commands";
export { modsAnswerValue, modsNoticeLinesOf, modsNoticeOf } from "./modsNotices";
export { getJson, getJsonAuthorized, getText, HttpError, httpStatusOf, isHttpError, postJson, postJsonText } from "./http";
export { authApiUrl, goldApiUrl, matchesApiUrl, newsApiUrl, playersApiUrl, siteUrl } from "./urls";
export * from "./types";
