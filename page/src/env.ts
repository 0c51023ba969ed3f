// The one service this build of the page talks to, fixed at build time.

export interface AppEnvironment {
  id: string;
  apiUrl: string;
  appUrl: string;
}

function withoutTrailingSlashes(text: string): string {
  return text.trim().replace(/\/+$/, "");
}

export const PRODUCTION: AppEnvironment = {
  id: "production",
  apiUrl: withoutTrailingSlashes(import.meta.env.VITE_VARK_API_URL || "https://api.vark.nl"),
  appUrl: withoutTrailingSlashes(import.meta.env.VITE_VARK_APP_URL || "https://vark.nl"),
};

export const ENVIRONMENTS: readonly AppEnvironment[] = [PRODUCTION];

export function allowedBaseUrls(environments: readonly AppEnvironment[] = ENVIRONMENTS): string[] {
  return environments.map((env) => env.apiUrl);
}

const URL_PARTS = /^(https?:\/\/)([^/]+)(.*)$/s;
const LOCAL_HOST = /(^|\.)localhost(:\d+)?$|\.local(:\d+)?$/;

/** The web app's URL guessed from an API URL: "api." in front of the host
 *  becomes "app.", or goes away for a host on the local machine. */
export function deriveAppUrl(apiUrl: string): string {
  const url = withoutTrailingSlashes(apiUrl);
  const parts = URL_PARTS.exec(url);
  if (!parts) return url;
  const [, scheme = "", host = "", rest = ""] = parts;
  if (!host.startsWith("api.")) return url;
  const shortHost = host.slice("api.".length);
  const local = LOCAL_HOST.test(host) || host.includes("127.0.0.1");
  return `${scheme}${local ? shortHost : `app.${shortHost}`}${rest}`;
}

export function appUrlFor(baseUrl: string, environments: readonly AppEnvironment[] = ENVIRONMENTS): string {
  const url = withoutTrailingSlashes(baseUrl);
  const known = environments.find((env) => env.apiUrl === url);
  return known ? known.appUrl : deriveAppUrl(url);
}
