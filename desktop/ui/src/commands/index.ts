export { call } from "./call";
export { useCommand, type CommandChannel, type CommandData } from "./useCommand";
export { failureText } from "./failures";
export { askDialog, downloadAndInstallUpdate, listenEvent, openDialog, type DownloadEvent } from "./bridge";
export type * from "./records";
