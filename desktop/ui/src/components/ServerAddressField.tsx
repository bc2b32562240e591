// The framed "https://" host ":" port field of the sign-in forms and settings.
import { defaultServerPort } from "../lib/serverAddress";

interface Props {
  host: string;
  port: string;
  onHost(text: string): void;
  onPort(text: string): void;
  portLabel: string;
  required?: boolean;
  disabled?: boolean;
}

export const examplePrivateAddress = "192.168.1.20";

export function ServerAddressField({ host, port, onHost, onPort, portLabel, required, disabled }: Props) {
  return (
    <div className="flex items-stretch overflow-hidden rounded-md border border-border bg-base focus-within:border-accent">
      <span className="select-none bg-subtle px-2 py-2 text-sm text-ink-tertiary">https://</span>
      <input
        name="host"
        className="min-w-0 flex-1 bg-transparent px-2 py-2 text-sm outline-none"
        value={host}
        onChange={(e) => onHost(e.target.value)}
        placeholder={examplePrivateAddress}
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        required={required}
        disabled={disabled}
      />
      <span className="select-none bg-subtle px-2 py-2 text-sm text-ink-tertiary">:</span>
      <input
        name="port"
        className="w-20 bg-transparent px-2 py-2 text-sm outline-none"
        value={port}
        onChange={(e) => onPort(e.target.value)}
        inputMode="numeric"
        pattern="[0-9]*"
        aria-label={portLabel}
        placeholder={defaultServerPort}
        required={required}
        disabled={disabled}
      />
    </div>
  );
}
