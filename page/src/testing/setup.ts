// What the webview gives every page and Node 18 keeps behind an import: the
// Web Crypto object with its random UUIDs. Newer Node has it already.
import { webcrypto } from "node:crypto";

if (typeof globalThis.crypto === "undefined") {
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true, writable: true });
}
