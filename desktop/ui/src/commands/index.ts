export { call } from "./call";
export { failureText } from "./failures";
export { askDialog, downloadAndInstallUpdate, listenEvent, openDialog, type DownloadEvent } from "./bridge";
export type * from "./records";
