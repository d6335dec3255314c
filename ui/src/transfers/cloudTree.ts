// Walks over a cloud folder tree, depth first, one listing per folder.
// Touches: pure logic (the listings come from the API client given).

export interface CloudFolderRef {
  id: string;
  name: string;
}

// The part of a folder listing the walks read.
export interface FolderListing<F> {
  folders: CloudFolderRef[];
  files: F[];
}

export interface FolderLister<F> {
  items(folderId: string): Promise<FolderListing<F>>;
}

export interface WalkedFile<F> {
  file: F;
  // Subfolder names from the walked folder down to the file's folder.
  directory: string[];
}

export interface CloudTree<F> {
  files: WalkedFile<F>[];
  // Every subfolder's name path, in the order met.
  folders: string[][];
}

// Every file anywhere under the folder. A folder met again is skipped.
export async function listFolderFiles<F>(client: FolderLister<F>, folderId: string): Promise<F[]> {
  const files: F[] = [];
  const seen = new Set<string>([folderId]);
  const stack = [folderId];
  for (let id = stack.pop(); id !== undefined; id = stack.pop()) {
    const listing = await client.items(id);
    files.push(...listing.files);
    for (const folder of listing.folders) {
      if (seen.has(folder.id)) continue;
      seen.add(folder.id);
      stack.push(folder.id);
    }
  }
  return files;
}

// The tree of a folder download. A folder met a second time means the
// service returned a cycle: "invalid_folder_tree".
export async function walkCloudFolder<F>(client: FolderLister<F>, folderId: string): Promise<CloudTree<F>> {
  const tree: CloudTree<F> = { files: [], folders: [] };
  const seen = new Set<string>([folderId]);
  const stack: { id: string; path: string[] }[] = [{ id: folderId, path: [] }];
  for (let next = stack.pop(); next !== undefined; next = stack.pop()) {
    const listing = await client.items(next.id);
    for (const file of listing.files) tree.files.push({ file, directory: next.path });
    for (const folder of listing.folders) {
      if (seen.has(folder.id)) throw new Error("invalid_folder_tree");
      seen.add(folder.id);
      const path = [...next.path, folder.name];
      tree.folders.push(path);
      stack.push({ id: folder.id, path });
    }
  }
  return tree;
}
