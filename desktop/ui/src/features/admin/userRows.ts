// The users table's rows as plain elements, refilled in place as the table
// scrolls (see FilledRows): the same cells, texts and buttons as a row of
// React elements would have.
import type { AdminUserInfo } from "../../commands";
import type { FilledRow } from "../../components/FilledRows";
import { roleBadgeClass } from "../../components/RoleBadge";
import { roleBadgeLook } from "../../lib/roles";
import { lastLoginText } from "./users";

// A row's height: text-sm cells with p-3 around an icon button, and the
// row's top border. Cells do not wrap, so every row keeps it.
export const userRowHeight = 53;
export const iconButton = "rounded p-1.5 hover:bg-subtle disabled:opacity-50";
const cellClass = "overflow-hidden text-ellipsis whitespace-nowrap p-3";

// The user whose reactivation is running, shown by its row.
export type UserRowContext = number | null;

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, ...children: Node[]) {
  const el = document.createElement(tag);
  el.className = className;
  el.append(...children);
  return el;
}

// Writes only what changed, into the text node already there.
function setText(node: Text, text: string) {
  if (node.data !== text) node.data = text;
}

function setAttribute(el: Element, name: string, value: string) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function iconButtonFor(action: string, label: string, className: string, icon: Node) {
  const button = element("button", className, icon);
  button.type = "button";
  button.title = label;
  button.setAttribute("aria-label", label);
  button.dataset.action = action;
  return button;
}

// The icons by name: "edit", "reset", "deactivate", "reactivate", "busy".
export function makeUserRow(
  superAdmin: boolean,
  cloneIcon: (name: string) => Node,
): FilledRow<AdminUserInfo, UserRowContext> {
  const texts = Array.from({ length: 5 }, () => document.createTextNode(""));
  const [username, email, roleText, status, lastLogin] = texts;
  const badge = element("span", "", roleText);
  const dot = element("span", "");
  const row = element(
    "tr",
    "border-t border-border-subtle",
    element("td", `${cellClass} font-medium`, username),
    element("td", `${cellClass} text-ink-secondary`, email),
    element("td", cellClass, badge),
    element("td", cellClass, element("span", "flex items-center gap-1.5", dot, status)),
    element("td", `${cellClass} text-ink-secondary`, lastLogin),
  );
  row.style.height = `${userRowHeight}px`;
  const actions = element("td", "p-3");
  row.append(actions);
  // The last button deactivates an active user and reactivates another.
  let toggle: HTMLButtonElement | null = null;
  const toggleIcons = {
    deactivate: cloneIcon("deactivate"),
    reactivate: cloneIcon("reactivate"),
    busy: cloneIcon("busy"),
  };
  if (superAdmin) {
    toggle = iconButtonFor("deactivate", "Deactivate", `${iconButton} text-danger`, toggleIcons.deactivate);
    actions.append(
      element(
        "span",
        "flex justify-end gap-1",
        iconButtonFor("edit", "Edit", iconButton, cloneIcon("edit")),
        iconButtonFor("reset", "Reset Password", iconButton, cloneIcon("reset")),
        toggle,
      ),
    );
  }
  return {
    el: row,
    fill(user, reactivating) {
      setAttribute(row, "data-user", user.username);
      setText(username, user.username);
      setText(email, user.email);
      const { label, hue } = roleBadgeLook(user.role);
      setAttribute(badge, "data-hue", hue);
      setAttribute(badge, "class", roleBadgeClass(hue));
      setText(roleText, label);
      setAttribute(dot, "class", `h-2 w-2 rounded-full ${user.is_active ? "bg-green-500" : "bg-red-500"}`);
      setText(status, user.is_active ? "Active" : "Inactive");
      setText(lastLogin, lastLoginText(user.last_login_at));
      if (!toggle) return;
      const busy = reactivating === user.id;
      const [action, buttonLabel, tone, icon] = user.is_active
        ? (["deactivate", "Deactivate", "text-danger", toggleIcons.deactivate] as const)
        : (["reactivate", "Reactivate", "text-success", busy ? toggleIcons.busy : toggleIcons.reactivate] as const);
      setAttribute(toggle, "data-action", action);
      setAttribute(toggle, "title", buttonLabel);
      setAttribute(toggle, "aria-label", buttonLabel);
      setAttribute(toggle, "class", `${iconButton} ${tone}`);
      toggle.disabled = !user.is_active && busy;
      if (toggle.firstChild !== icon) toggle.replaceChildren(icon);
    },
  };
}
