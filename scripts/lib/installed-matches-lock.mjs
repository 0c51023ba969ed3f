// Exits 0 when page/node_modules holds exactly the packages that
// page/package-lock.json pins, so that `npm ci` (which always deletes and
// reinstalls the whole tree) can be skipped; 1 when they differ or cannot
// be read.
//
// npm records the tree it installed in node_modules/.package-lock.json, in
// the same form as the lock file but without the root entry and without the
// optional packages of other platforms. Usage: node installed-matches-lock.mjs PAGE_DIR
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch {
    return undefined;
  }
}

let libcName = null;
function libc() {
  if (libcName === null) {
    libcName =
      process.platform !== "linux"
        ? undefined
        : process.report?.getReport?.().header?.glibcVersionRuntime
          ? "glibc"
          : "musl";
  }
  return libcName;
}

// Whether an optional package's os, cpu or libc fields leave this machine
// out (npm then skips it, so its absence is expected).
function skippedHere(entry) {
  const excludes = (list, value) =>
    Array.isArray(list) &&
    list.length > 0 &&
    (list.includes(`!${value}`) || !list.some((item) => item === value || item.startsWith("!")));
  return (
    excludes(entry.os, process.platform) ||
    excludes(entry.cpu, process.arch) ||
    (libc() !== undefined && excludes(entry.libc, libc()))
  );
}

function sameDependencies(rootEntry, manifest) {
  for (const key of ["dependencies", "devDependencies", "optionalDependencies"]) {
    if (JSON.stringify(rootEntry[key] ?? {}) !== JSON.stringify(manifest[key] ?? {})) return false;
  }
  return true;
}

export function installedMatchesLock(pageDir) {
  const lock = readJson(join(pageDir, "package-lock.json"));
  const installed = readJson(join(pageDir, "node_modules", ".package-lock.json"));
  const manifest = readJson(join(pageDir, "package.json"));
  if (!lock?.packages || !installed?.packages || !manifest) return false;
  // A manifest edited after the lock was written: npm ci must say so.
  if (!sameDependencies(lock.packages[""] ?? {}, manifest)) return false;
  if (installed.lockfileVersion !== lock.lockfileVersion) return false;

  for (const [path, entry] of Object.entries(installed.packages)) {
    const pinned = lock.packages[path];
    if (!pinned || JSON.stringify(pinned) !== JSON.stringify(entry)) return false;
  }
  for (const [path, entry] of Object.entries(lock.packages)) {
    if (path === "") continue;
    if (installed.packages[path]) {
      // The record alone is not the tree: a folder removed by hand.
      if (!entry.link && !existsSync(join(pageDir, path, "package.json"))) return false;
    } else if (!(entry.optional && skippedHere(entry))) {
      return false;
    }
  }
  return true;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  process.exit(installedMatchesLock(process.argv[2] ?? ".") ? 0 : 1);
}
