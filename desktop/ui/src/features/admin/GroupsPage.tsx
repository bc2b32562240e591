import { Pencil, Plus, RefreshCw, Trash2, UserMinus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { call, failureText, useCommand, type GroupInfo, type GroupMemberInfo } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Modal } from "../../components/Modal";
import { DialogButtons, ErrorLine, Field, PageSpinner, fieldClass, plainButton, primaryButton } from "./adminForm";
import { useActiveUsers, useGroupList } from "./api/people";
import { deleteGroupMessage, groupArgs, memberCandidates } from "./groups";

const iconButton = "rounded p-1.5 hover:bg-subtle";

export function GroupsPage() {
  const groupList = useGroupList();
  const groups = groupList.data ?? [];
  const [selected, setSelected] = useState<number | null>(null);
  const [actionError, setError] = useState("");
  const [dialog, setDialog] = useState<"create" | "edit" | null>(null);
  const [edited, setEdited] = useState<number | null>(null);
  const [toDelete, setToDelete] = useState<GroupInfo | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [userToAdd, setUserToAdd] = useState("");
  const [saving, setSaving] = useState(false);
  // Only the selected group's members land: "Remove" never acts on ids
  // listed under another header.
  const memberList = useCommand("admin_list_group_members", selected === null ? null : { groupId: selected });
  const members = memberList.data ?? [];
  const activeUsers = useActiveUsers();
  const users = activeUsers.data ?? [];
  const error = actionError || groupList.error || memberList.error || activeUsers.error;
  // The group selected as of the last render, for answers that settle later.
  const shown = useRef<number | null>(null);
  // Whether the list's next answer selects its first group: decided when it
  // is asked for, as the selection stood then.
  const pickFirst = useRef(true);

  // `mayPick`: whether an empty selection takes the first group; not right
  // after the selected group was deleted, whose place stays empty.
  function loadGroups(mayPick = true) {
    pickFirst.current = mayPick && shown.current === null;
    return groupList.reload();
  }

  useEffect(() => {
    const list = groupList.data;
    if (list !== undefined && list.length > 0 && pickFirst.current) setSelected(list[0].id);
  }, [groupList.data]);

  useEffect(() => {
    shown.current = selected;
  }, [selected]);

  const group = groups.find((g) => g.id === selected) ?? null;

  function openCreate() {
    setName("");
    setDescription("");
    setEdited(null);
    setDialog("create");
  }

  async function openEdit() {
    if (selected === null) return;
    try {
      const found = await call("admin_get_group", { groupId: selected });
      setName(found.name);
      setDescription(found.description ?? "");
      setEdited(selected);
      setDialog("edit");
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function saveGroup() {
    setSaving(true);
    try {
      if (dialog === "create") {
        const made = await call("admin_create_group", groupArgs(name, description));
        setSelected(made.id);
      } else if (edited !== null) {
        await call("admin_update_group", { groupId: edited, ...groupArgs(name, description) });
      }
      setDialog(null);
      setName("");
      setDescription("");
      void loadGroups();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setSaving(false);
    }
  }

  async function deleteGroup() {
    if (!toDelete) return;
    setDeleting(true);
    try {
      await call("admin_delete_group", { groupId: toDelete.id });
      const wasShown = shown.current === toDelete.id;
      if (wasShown) {
        shown.current = null;
        setSelected(null);
      }
      setToDelete(null);
      void loadGroups(!wasShown);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setDeleting(false);
    }
  }

  async function addMember() {
    if (selected === null || userToAdd === "") return;
    try {
      await call("admin_add_group_member", { groupId: selected, userId: Number.parseInt(userToAdd, 10) });
      setUserToAdd("");
      void memberList.reload();
      void loadGroups();
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function removeMember(member: GroupMemberInfo) {
    if (selected === null) return;
    try {
      await call("admin_remove_group_member", { groupId: selected, userId: member.user_id });
      void memberList.reload();
      void loadGroups();
    } catch (e) {
      setError(failureText(e));
    }
  }

  if (groupList.loading) return <PageSpinner />;

  return (
    <div className="space-y-3">
      <ErrorLine text={error} />
      <div className="flex h-[calc(100vh-16rem)] gap-4">
        <div className="flex w-[20rem] shrink-0 flex-col rounded-lg border border-border-subtle bg-surface">
          <div className="flex items-center justify-between border-b border-border-subtle px-3 py-2">
            <h2 className="font-semibold">Groups</h2>
            <span className="flex gap-1">
              <button
                type="button"
                aria-label="Refresh"
                title="Refresh"
                className={iconButton}
                onClick={() => void loadGroups()}
              >
                <RefreshCw aria-hidden className="h-4 w-4" />
              </button>
              <button
                type="button"
                aria-label="Create Group"
                title="Create Group"
                className={iconButton}
                onClick={openCreate}
              >
                <Plus aria-hidden className="h-4 w-4" />
              </button>
            </span>
          </div>
          <div className="flex-1 overflow-y-auto">
            {groups.length === 0 ? (
              <p className="p-3 text-sm text-ink-tertiary">No groups yet</p>
            ) : (
              groups.map((g) => (
                <button
                  key={g.id}
                  type="button"
                  data-group={g.name}
                  aria-pressed={g.id === selected}
                  onClick={() => setSelected(g.id)}
                  className={`block w-full px-3 py-2 text-left ${g.id === selected ? "bg-accent/15" : "hover:bg-subtle"}`}
                >
                  <span className="block text-sm font-medium">{g.name}</span>
                  <span className="block text-xs text-ink-tertiary">{g.member_count} members</span>
                </button>
              ))
            )}
          </div>
        </div>
        <div className="flex flex-1 flex-col rounded-lg border border-border-subtle bg-surface">
          {group === null ? (
            <p className="p-4 text-sm text-ink-tertiary">Select a group</p>
          ) : (
            <>
              <div className="flex items-center justify-between border-b border-border-subtle px-3 py-2">
                <h2 className="font-semibold">{`${group.name} - Members`}</h2>
                <span className="flex gap-1">
                  <button
                    type="button"
                    aria-label="Edit group"
                    title="Edit group"
                    className={iconButton}
                    onClick={() => void openEdit()}
                  >
                    <Pencil aria-hidden className="h-4 w-4" />
                  </button>
                  <button
                    type="button"
                    aria-label="Delete group"
                    title="Delete group"
                    className={`${iconButton} text-danger`}
                    onClick={() => setToDelete(group)}
                  >
                    <Trash2 aria-hidden className="h-4 w-4" />
                  </button>
                </span>
              </div>
              <div className="flex gap-2 border-b border-border-subtle p-3">
                <select
                  aria-label="User to add"
                  className={fieldClass}
                  value={userToAdd}
                  onChange={(e) => setUserToAdd(e.target.value)}
                >
                  <option value="">Select user to add...</option>
                  {memberCandidates(users, members).map((u) => (
                    <option key={u.id} value={String(u.id)}>
                      {`${u.username} (${u.email})`}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  className={primaryButton}
                  disabled={userToAdd === ""}
                  onClick={() => void addMember()}
                >
                  Add
                </button>
              </div>
              <div className="flex-1 overflow-y-auto">
                {members.length === 0 ? (
                  <p className="p-3 text-sm text-ink-tertiary">No members in this group</p>
                ) : (
                  members.map((m) => (
                    <div
                      key={m.user_id}
                      data-member={m.username}
                      className="flex items-center justify-between px-3 py-2"
                    >
                      <span>
                        <span className="block text-sm">{m.username}</span>
                        <span className="block text-xs text-ink-secondary">{m.email}</span>
                      </span>
                      <button
                        type="button"
                        className="flex items-center gap-1 rounded px-2 py-1 text-sm text-danger hover:bg-danger/10"
                        onClick={() => void removeMember(m)}
                      >
                        <UserMinus aria-hidden className="h-4 w-4" />
                        Remove
                      </button>
                    </div>
                  ))
                )}
              </div>
            </>
          )}
        </div>
      </div>

      <Modal
        isOpen={dialog !== null}
        onClose={() => setDialog(null)}
        title={dialog === "edit" ? "Edit Group" : "Create Group"}
      >
        <div className="space-y-3">
          <Field label="Name">
            <input className={fieldClass} value={name} onChange={(e) => setName(e.target.value)} />
          </Field>
          <Field label="Description">
            <input className={fieldClass} value={description} onChange={(e) => setDescription(e.target.value)} />
          </Field>
        </div>
        <DialogButtons>
          <button type="button" className={plainButton} onClick={() => setDialog(null)}>
            Cancel
          </button>
          <button
            type="button"
            className={primaryButton}
            disabled={saving || name === ""}
            onClick={() => void saveGroup()}
          >
            {dialog === "edit" ? (saving ? "Saving..." : "Save") : saving ? "Creating..." : "Create"}
          </button>
        </DialogButtons>
      </Modal>

      <ConfirmDialog
        isOpen={toDelete !== null}
        onConfirm={() => void deleteGroup()}
        onCancel={() => setToDelete(null)}
        title="Delete Group"
        message={deleteGroupMessage(toDelete?.name ?? "")}
        confirmText="Delete"
        destructive
        busy={deleting}
      />
    </div>
  );
}
