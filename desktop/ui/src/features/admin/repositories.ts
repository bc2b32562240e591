// The repositories page's rules that need no screen.
import type { AdminRepoInfo } from "../../commands/records";

export const activeCountText = (repos: readonly AdminRepoInfo[]) =>
  `Repositories (${repos.filter((r) => r.is_active).length} active)`;

// What create and edit send: the name without surrounding blanks, and no
// description rather than one of blanks.
export function repositoryFields(name: string, description: string) {
  const d = description.trim();
  return { name: name.trim(), description: d === "" ? null : d };
}

export const canSaveRepository = (name: string, saving: boolean) => !saving && name.trim() !== "";

export const deleteMessage = (name: string) =>
  `Are you sure you want to deactivate "${name}"? Files and data will be preserved. You can restore it later.`;

export const webhookArgument = (text: string): string | null => (text.trim() === "" ? null : text.trim());

// The server tests the address it holds, so "Test" is offered only while the
// field shows that address: testing after typing a new one would report on
// the old one.
export function canTestWebhook(text: string, saved: string | null, testing: boolean): boolean {
  return !testing && text.trim() !== "" && webhookArgument(text) === saved;
}
