// Add and Edit share most of their code: one chunk for both packs tighter than one each.
export { AddFolderDialog } from "./AddFolderDialog";
export { EditFolderDialog } from "./EditFolderDialog";
