// The one way from the interface to the native side. Every command call and
// every native event passes through here, over a transport that tests swap
// for a recording double (setTransport).

// What the native host answers: a JSON value, or an error (the command's
// error object, or a bare text for argument and framework failures).
export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Delivers every native event to `deliver` until the returned function is
  // called.
  subscribe(deliver: (event: string, payload: unknown) => void): () => void;
}

// The host's own bridge, injected by the desktop shell into the top frame.
interface NativeIpc {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe(deliver: (event: string, payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __QUARVANE_IPC__?: NativeIpc;
  }
}

class NativeTransport implements Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const ipc = window.__QUARVANE_IPC__;
    if (!ipc) return Promise.reject("The desktop host is not available");
    return ipc.invoke(command, args);
  }
  subscribe(deliver: (event: string, payload: unknown) => void): () => void {
    const ipc = window.__QUARVANE_IPC__;
    if (!ipc) return () => {};
    return ipc.subscribe(deliver);
  }
}

let transport: Transport = new NativeTransport();

// For tests and the browser harness: route every call through `next`.
export function setTransport(next: Transport): void {
  transport = next;
}

export interface InvokeOptions {
  // Reserved for per-call headers of the shell's IPC; unused here.
  headers?: Record<string, string>;
}

export function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  _options?: InvokeOptions,
): Promise<T> {
  return transport.invoke(command, args) as Promise<T>;
}

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

type Handler = (event: NativeEvent<unknown>) => void;

// Handlers by event id; one transport subscription serves them all.
const handlers = new Map<number, { event: string; handler: Handler }>();
let unsubscribe: (() => void) | null = null;
let nextHandlerId = 1;

// A channel's messages arrive as native events named after it; they go to
// the channel alone, never to listenEvent handlers.
const channelPrefix = "__CHANNEL__:";
const channels = new Map<number, (message: unknown) => void>();
let nextChannelId = 1;

function ensureSubscribed(): void {
  if (unsubscribe) return;
  unsubscribe = transport.subscribe((event, payload) => {
    if (event.startsWith(channelPrefix)) {
      channels.get(Number(event.slice(channelPrefix.length)))?.(payload);
      return;
    }
    for (const [id, entry] of handlers) {
      if (entry.event === event) entry.handler({ event, id, payload });
    }
  });
}

// Subscribes to a native event; resolves with the function that ends the
// subscription.
export async function listenEvent<T>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<() => Promise<void>> {
  const handlerId = nextHandlerId++;
  const eventId = await invokeCommand<number>("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: handlerId,
  });
  handlers.set(eventId, { event, handler: handler as Handler });
  ensureSubscribed();
  return async () => {
    handlers.delete(eventId);
    await invokeCommand("plugin:event|unlisten", { event, eventId });
  };
}

// A channel a framework command sends messages to while it runs; passed as
// an argument, it travels as "__CHANNEL__:<id>".
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, (message) => this.onmessage(message as T));
    ensureSubscribed();
  }

  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return `${channelPrefix}${this.id}`;
  }
}

// What the updater reports while it downloads an update. "Started" carries
// the size when the server announced one.
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// Downloads, verifies and installs the update with resource id `rid`,
// passing every progress message to `onEvent`; resolves when installed.
export async function downloadAndInstallUpdate(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent);
  try {
    await invokeCommand("plugin:updater|download_and_install", { rid, onEvent: channel });
  } finally {
    channel.close();
  }
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeCommand("plugin:dialog|open", { options });
}

export interface AskDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

export function askDialog(message: string, options: AskDialogOptions = {}): Promise<boolean> {
  return invokeCommand("plugin:dialog|ask", {
    message,
    title: options.title,
    kind: options.kind,
    yesButtonLabel: options.okLabel,
    noButtonLabel: options.cancelLabel,
  });
}

// Test hook: forget every handler and the transport subscription.
export function resetBridgeForTests(): void {
  handlers.clear();
  channels.clear();
  nextChannelId = 1;
  if (unsubscribe) unsubscribe();
  unsubscribe = null;
  nextHandlerId = 1;
}
