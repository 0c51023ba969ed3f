// When scripts/page-deps.sh may skip `npm ci`: only when the installed tree
// is exactly the one the lock file pins.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { installedMatchesLock } = await import(join(here, "../../scripts/lib/installed-matches-lock.mjs"));

const otherOs = process.platform === "linux" ? "darwin" : "linux";

function pinned() {
  return {
    "node_modules/react": { version: "19.2.0", resolved: "https://r/react-19.2.0.tgz", integrity: "sha512-a" },
    "node_modules/vite": { version: "6.4.1", resolved: "https://r/vite-6.4.1.tgz", integrity: "sha512-b", dev: true },
    "node_modules/@esbuild/elsewhere": {
      version: "0.25.0",
      integrity: "sha512-c",
      optional: true,
      os: [otherOs],
      cpu: [process.arch],
    },
    "node_modules/@esbuild/here": {
      version: "0.25.0",
      integrity: "sha512-d",
      optional: true,
      os: [process.platform],
      cpu: [process.arch],
    },
  };
}

const manifest = { name: "page", dependencies: { react: "^19.2.0" }, devDependencies: { vite: "^6.4.1" } };

// A page folder as npm ci leaves it, then changed by `edit`.
function page(edit = () => {}) {
  const dir = mkdtempSync(join(tmpdir(), "vark-lock-"));
  const lock = {
    name: "page",
    lockfileVersion: 3,
    requires: true,
    packages: { "": { name: "page", dependencies: manifest.dependencies, devDependencies: manifest.devDependencies }, ...pinned() },
  };
  const installedPackages = pinned();
  delete installedPackages["node_modules/@esbuild/elsewhere"];
  const installed = { name: "page", lockfileVersion: 3, requires: true, packages: installedPackages };
  const files = { manifest: structuredClone(manifest), lock, installed, folders: Object.keys(installedPackages) };
  edit(files);
  writeFileSync(join(dir, "package.json"), JSON.stringify(files.manifest));
  writeFileSync(join(dir, "package-lock.json"), JSON.stringify(files.lock));
  if (files.installed) {
    mkdirSync(join(dir, "node_modules"), { recursive: true });
    const record = typeof files.installed === "string" ? files.installed : JSON.stringify(files.installed);
    writeFileSync(join(dir, "node_modules", ".package-lock.json"), record);
  }
  for (const folder of files.folders) {
    mkdirSync(join(dir, folder), { recursive: true });
    writeFileSync(join(dir, folder, "package.json"), "{}");
  }
  return dir;
}

const cases = [
  ["the tree npm ci installed, other platforms' optional packages left out", () => {}, true],
  ["a fresh clone: nothing installed", (f) => { f.installed = undefined; f.folders = []; }, false],
  ["the lock pins a newer version", (f) => { f.lock.packages["node_modules/react"].version = "19.2.1"; }, false],
  ["a package installed by hand beside the lock", (f) => {
    f.installed.packages["node_modules/left-pad"] = { version: "1.3.0" };
    f.folders.push("node_modules/left-pad");
  }, false],
  ["a pinned package missing from the tree", (f) => { delete f.installed.packages["node_modules/vite"]; }, false],
  ["this platform's optional package missing", (f) => { delete f.installed.packages["node_modules/@esbuild/here"]; }, false],
  ["a package folder removed by hand", (f) => { f.folders = f.folders.filter((p) => p !== "node_modules/vite"); }, false],
  ["package.json changed without a new lock", (f) => { f.manifest.dependencies.react = "^20.0.0"; }, false],
  ["an older lock file format installed", (f) => { f.installed.lockfileVersion = 2; }, false],
  ["an unreadable record of the tree", (f) => { f.installed = "{"; }, false],
];

for (const [name, edit, want] of cases) {
  test(name, () => {
    const dir = page(edit);
    try {
      assert.equal(installedMatchesLock(dir), want);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
