// Server addresses as the sign-in forms take them apart and put them back
// together: always HTTPS, host and port kept in two fields.

export const defaultServerPort = "8443";

export interface HostPort {
  host: string;
  port: string;
}

const scheme = /^https?:\/\//i;
const trailingPort = /:(\d+)$/;

export function parseServerAddress(text: string | null | undefined): HostPort {
  let rest = (text ?? "").trim().replace(scheme, "");
  const slash = rest.indexOf("/");
  if (slash >= 0) rest = rest.slice(0, slash);
  const m = trailingPort.exec(rest);
  if (m) return { host: rest.slice(0, m.index), port: m[1] };
  return { host: rest, port: defaultServerPort };
}

export function buildServerUrl(host: string, port: string): string {
  return `https://${host.trim()}:${port.trim() || defaultServerPort}`;
}

// What a typed host field carries: the host, and a port when it ends in one.
export function splitHostPort(text: string): { host: string; port?: string } {
  const rest = text.replace(scheme, "");
  const m = trailingPort.exec(rest);
  if (m) return { host: rest.slice(0, m.index), port: m[1] };
  return { host: rest };
}

// A name before the host ("trusted.example@10.0.0.9") makes an address read
// as one server and reach another: no form signs in to such an address.
export const userInfoRefusedText =
  'A server address cannot contain "@" (a user name before the host): enter the server\'s host name or IP address only.';

export function carriesUserInfo(url: string): boolean {
  const authority = url.replace(scheme, "").split(/[/?#]/, 1)[0];
  return authority.includes("@");
}

export function urlHost(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}
