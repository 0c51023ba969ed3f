// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { type AppEnvironment, PRODUCTION, allowedBaseUrls, appUrlFor, deriveAppUrl } from "./env";
import { detectPlatform, suppressContextMenu } from "./platform";

const table: AppEnvironment[] = [{ id: "production", apiUrl: "https://api.vark.test", appUrl: "https://vark.test" }];

describe("environment", () => {
  it("the built-in environment is https with an api. host and its web app on the same domain", () => {
    expect(PRODUCTION.id).toBe("production");
    const api = new URL(PRODUCTION.apiUrl);
    const app = new URL(PRODUCTION.appUrl);
    expect(api.protocol).toBe("https:");
    expect(api.hostname.startsWith("api.")).toBe(true);
    expect(app.hostname).toBe(api.hostname.slice(4));
    expect(allowedBaseUrls()).toEqual([PRODUCTION.apiUrl]);
    expect(appUrlFor(`${PRODUCTION.apiUrl}/`)).toBe(PRODUCTION.appUrl);
  });

  it.each([
    ["the table's apiUrl with trailing slashes and spaces", "  https://api.vark.test// ", "https://vark.test"],
    ["another api. host", "https://api.acme.example/", "https://app.acme.example"],
    ["an api. host with a path", "https://api.acme.example/v1/", "https://app.acme.example/v1"],
    ["api.localhost with a port", "http://api.localhost:8080", "http://localhost:8080"],
    ["a host ending in .localhost", "http://api.dev.localhost", "http://dev.localhost"],
    ["a .local host with a port", "http://api.vark.local:8000/", "http://vark.local:8000"],
    ["127.0.0.1 in the host", "http://api.127.0.0.1.nip.io:9000", "http://127.0.0.1.nip.io:9000"],
    ["a host not beginning with api.", "https://vark.example/", "https://vark.example"],
    ["no http or https prefix", " ftp://api.vark.example/ ", "ftp://api.vark.example"],
    ["an upper-case scheme", "HTTPS://api.vark.example", "HTTPS://api.vark.example"],
    ["a bare host", "api.vark.example/", "api.vark.example"],
  ])("appUrlFor of %s", (_what, base, expected) => {
    expect(appUrlFor(base, table)).toBe(expected);
  });

  it("derives without looking at the table", () => {
    expect(deriveAppUrl("https://api.vark.test")).toBe("https://app.vark.test");
  });
});

describe("detectPlatform", () => {
  it.each([
    ["?platform=macos", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "macos"],
    ["?platform=windows", "Mozilla/5.0 (X11; Linux x86_64)", "windows"],
    ["?platform=linux", "Mozilla/5.0 (X11; Linux x86_64)", "other"],
    ["?platform=Windows", "Mozilla/5.0 (X11; Linux x86_64)", "other"],
    ["", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "other"],
    ["", "mozilla (windows; macintosh)", "other"],
  ])("%j with %j is %s", (search, agent, expected) => {
    expect(detectPlatform(search, agent)).toBe(expected);
  });
});

describe("context menu", () => {
  let release: () => void = () => undefined;
  afterEach(() => {
    release();
    document.body.innerHTML = "";
  });

  it("is kept only inside text fields", () => {
    document.body.innerHTML = `
      <button id="b">Start</button><p id="p">text</p>
      <input id="email" type="email"><textarea id="t"></textarea>
      <label id="l"><input id="inner"></label>`;
    release = suppressContextMenu(document);
    const shown = (id: string) =>
      (document.getElementById(id) as HTMLElement).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect(shown("b")).toBe(false);
    expect(shown("p")).toBe(false);
    expect(shown("email")).toBe(true);
    expect(shown("t")).toBe(true);
    expect(shown("inner")).toBe(true);
  });
});
