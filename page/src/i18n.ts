// The page's texts in Dutch and English. Every sentence the user sees lives in
// these two tables; screens and logic refer to texts by key only.

export type Lang = "nl" | "en";

const nl = {
  "login.intro": "Log in met je Vark-account. Je sessie wordt veilig in de OS-keychain bewaard.",
  "login.email": "E-mail",
  "login.emailPlaceholder": "naam@bedrijf.nl",
  "login.password": "Wachtwoord",
  "login.submit": "Inloggen",
  "login.submitting": "Inloggen…",
  "login.twoFactorIntro": "Voer de 2FA-code uit je authenticator-app in.",
  "login.twoFactorCode": "2FA-code",
  "login.rememberDevice": "Dit apparaat onthouden",
  "login.verify": "Verifiëren",
  "login.verifying": "Verifiëren…",
  "login.apiUrl": "Vark API-URL",
  "env.staging": "Staging",
  "env.production": "Productie",

  "common.back": "← Terug",
  "common.loading": "Laden…",
  "common.busy": "Bezig…",

  "main.logout": "uitloggen",
  "settings.open": "Instellingen",
  "mode.timer": "Stopwatch",
  "mode.manual": "Handmatig",

  "project.label": "Project",
  "project.choose": "Kies project",
  "project.none": "Geen projecten",
  "project.companyFallback": "Bedrijf {id}",

  "description.label": "Omschrijving",
  "description.placeholder": "Omschrijving (optioneel)…",
  "description.placeholderDefault": "Omschrijving (standaard: {text})",

  "timer.running": "Loopt",
  "timer.stopAndLog": "Stop & registreer",
  "timer.reset": "Reset",
  "timer.resume": "Hervat",
  "timer.start": "Start",
  "timer.preview": "Wordt geregistreerd als {hm} ({hours} u), afgerond op de minuut, met start- en eindtijd.",

  "stale.title": "Deze registratie loopt sinds {date}",
  "stale.body":
    "Een registratie hoort bij één dag, dus de teller is gestopt op middernacht. Boek 'm op {date} of gooi 'm weg — je kunt het aantal uren daarna nog aanpassen.",
  "stale.book": "Boek op {date}",
  "stale.discard": "Weggooien",

  "manual.hours": "Uren",
  "manual.hoursPlaceholder": "bijv. 1,5",
  "manual.more": "Meer",
  "manual.less": "Minder",
  "manual.submit": "Boek uren",
  "manual.preview": "Wordt geregistreerd als {hours} u.",

  "msg.logged": "{hours} u geregistreerd op “{project}”.",
  "msg.queued": "Offline — {hours} u in de wachtrij, wordt later gesynct.",

  "queue.pendingOne": "⏳ {count} regel wacht op synchronisatie.",
  "queue.pendingMany": "⏳ {count} regels wachten op synchronisatie.",
  "queue.retry": "Nu proberen",
  "queue.failedEntry": "Geweigerd: {hours} u op “{project}”, {date}",
  "queue.retryOne": "Opnieuw proberen",
  "queue.discardOne": "Weggooien",

  "today.head": "Vandaag",
  "today.total": "{hours} u",
  "today.emptyTitle": "Nog niets geregistreerd vandaag",
  "today.emptyBody": "Start de timer of boek je uren handmatig.",

  "settings.openInVark": "Openen in Vark ↗",
  "settings.autostart": "Automatisch starten bij inloggen",
  "settings.checkUpdates": "Controleer op updates",
  "settings.updateChecking": "Zoeken naar updates…",
  "settings.updateUpToDate": "Je hebt de nieuwste versie.",
  "settings.updateFailed": "Kon niet op updates controleren.",
  "settings.updateAvailable": "Versie {version} is beschikbaar.",
  "settings.updateInstall": "Nu installeren",
  "settings.updateInstalling": "Versie {version} wordt geïnstalleerd…",
  "settings.updateInstallFailed": "Installeren is niet gelukt. Probeer het later opnieuw.",
  "settings.updateRestartNeeded": "Versie {version} is geïnstalleerd. Sluit Vark Timer af en start 'm opnieuw.",
  "settings.connectedTo": "Verbonden met",
  "settings.version": "Versie",
  "settings.logout": "Uitloggen",
  "settings.language": "Taal",

  "error.chooseProject": "Kies eerst een project.",
  "error.invalidHours": "Vul een geldig aantal uren in (min. 0,01).",
  "error.tooManyHours":
    "Dat is {hours} uur — meer dan de 24 die vark-api per dag accepteert. Corrigeer het aantal hieronder en boek het handmatig.",
  "error.notAuthenticated": "Niet ingelogd.",
  "error.unauthorized": "Je sessie is verlopen — log opnieuw in.",
  "error.invalidCredentials": "E-mailadres of wachtwoord klopt niet.",
  "error.forbidden": "Geweigerd: {detail}",
  "error.rateLimited": "Te veel pogingen. Wacht even en probeer het opnieuw.",
  "error.noLoginSession": "Geen actieve login-sessie — begin opnieuw.",
  "error.network": "Netwerkfout — geen verbinding met Vark. {detail}",
  "error.validation": "Validatiefout: {detail}",
  "error.keychain": "Keychain-fout: {detail}",
  "error.unexpected": "Onverwachte fout van Vark: {detail}",

  "tray.stop": "Stop & registreer",
  "tray.resume": "Hervat",
  "tray.recentHeader": "Recente projecten",
  "tray.noRecent": "— nog geen —",
  "tray.show": "Toon Vark Timer",
  "tray.quit": "Afsluiten",
} as const;

export type TextKey = keyof typeof nl;

const en: Record<TextKey, string> = {
  "login.intro": "Sign in with your Vark account. Your session is stored securely in the OS keychain.",
  "login.email": "Email",
  "login.emailPlaceholder": "name@company.com",
  "login.password": "Password",
  "login.submit": "Sign in",
  "login.submitting": "Signing in…",
  "login.twoFactorIntro": "Enter the 2FA code from your authenticator app.",
  "login.twoFactorCode": "2FA code",
  "login.rememberDevice": "Remember this device",
  "login.verify": "Verify",
  "login.verifying": "Verifying…",
  "login.apiUrl": "Vark API URL",
  "env.staging": "Staging",
  "env.production": "Production",

  "common.back": "← Back",
  "common.loading": "Loading…",
  "common.busy": "Working…",

  "main.logout": "sign out",
  "settings.open": "Settings",
  "mode.timer": "Stopwatch",
  "mode.manual": "Manual",

  "project.label": "Project",
  "project.choose": "Choose project",
  "project.none": "No projects",
  "project.companyFallback": "Company {id}",

  "description.label": "Description",
  "description.placeholder": "Description (optional)…",
  "description.placeholderDefault": "Description (default: {text})",

  "timer.running": "Running",
  "timer.stopAndLog": "Stop & log",
  "timer.reset": "Reset",
  "timer.resume": "Resume",
  "timer.start": "Start",
  "timer.preview": "Will be logged as {hm} ({hours} h), rounded to the minute, with start and end time.",

  "stale.title": "This entry has been running since {date}",
  "stale.body":
    "An entry belongs to a single day, so the clock stopped at midnight. Log it on {date} or discard it — you can still adjust the hours afterwards.",
  "stale.book": "Log on {date}",
  "stale.discard": "Discard",

  "manual.hours": "Hours",
  "manual.hoursPlaceholder": "e.g. 1.5",
  "manual.more": "More",
  "manual.less": "Less",
  "manual.submit": "Log hours",
  "manual.preview": "Will be logged as {hours} h.",

  "msg.logged": "{hours} h logged on “{project}”.",
  "msg.queued": "Offline — {hours} h queued, will sync later.",

  "queue.pendingOne": "⏳ {count} entry waiting to sync.",
  "queue.pendingMany": "⏳ {count} entries waiting to sync.",
  "queue.retry": "Try now",
  "queue.failedEntry": "Refused: {hours} h on “{project}”, {date}",
  "queue.retryOne": "Try again",
  "queue.discardOne": "Discard",

  "today.head": "Today",
  "today.total": "{hours} h",
  "today.emptyTitle": "Nothing logged today yet",
  "today.emptyBody": "Start the timer or log your hours manually.",

  "settings.openInVark": "Open in Vark ↗",
  "settings.autostart": "Start automatically at login",
  "settings.checkUpdates": "Check for updates",
  "settings.updateChecking": "Checking for updates…",
  "settings.updateUpToDate": "You’re on the latest version.",
  "settings.updateFailed": "Couldn’t check for updates.",
  "settings.updateAvailable": "Version {version} is available.",
  "settings.updateInstall": "Install now",
  "settings.updateInstalling": "Installing version {version}…",
  "settings.updateInstallFailed": "The install didn’t complete. Try again later.",
  "settings.updateRestartNeeded": "Version {version} is installed. Quit Vark Timer and start it again.",
  "settings.connectedTo": "Connected to",
  "settings.version": "Version",
  "settings.logout": "Sign out",
  "settings.language": "Language",

  "error.chooseProject": "Choose a project first.",
  "error.invalidHours": "Enter a valid number of hours (min. 0.01).",
  "error.tooManyHours":
    "That is {hours} hours — more than the 24 vark-api accepts per day. Correct the amount below and log it manually.",
  "error.notAuthenticated": "Not signed in.",
  "error.unauthorized": "Your session has expired — please sign in again.",
  "error.invalidCredentials": "Email or password is incorrect.",
  "error.forbidden": "Refused: {detail}",
  "error.rateLimited": "Too many attempts. Wait a moment and try again.",
  "error.noLoginSession": "No active sign-in session — please start over.",
  "error.network": "Network error — can’t reach Vark. {detail}",
  "error.validation": "Validation error: {detail}",
  "error.keychain": "Keychain error: {detail}",
  "error.unexpected": "Unexpected error from Vark: {detail}",

  "tray.stop": "Stop & log",
  "tray.resume": "Resume",
  "tray.recentHeader": "Recent projects",
  "tray.noRecent": "— none yet —",
  "tray.show": "Show Vark Timer",
  "tray.quit": "Quit",
};

export const TEXTS: Readonly<Record<Lang, Readonly<Record<TextKey, string>>>> = { nl, en };

export type TextValues = Readonly<Record<string, string | number>>;
export type Translator = (key: TextKey, values?: TextValues) => string;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Fills named placeholders in one pass, so braces inside a value stay as
 *  they are; a placeholder without a value is left in the text. */
export function fillPlaceholders(text: string, values?: TextValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function makeTranslator(lang: Lang): Translator {
  const table = TEXTS[lang];
  return (key, values) => fillPlaceholders(table[key], values);
}

export function localeFor(lang: string): string {
  return lang === "nl" ? "nl-NL" : "en-GB";
}

export function normalizeLang(text: string): Lang {
  return text.trim().slice(0, 2).toLowerCase() === "nl" ? "nl" : "en";
}

/** The first of the webview's preferred languages that is Dutch or English;
 *  English when none is. */
export function browserLang(preferred: readonly string[] | undefined, single?: string): Lang {
  const list = preferred && preferred.length > 0 ? preferred : single !== undefined ? [single] : [];
  for (const tag of list) {
    const code = tag.slice(0, 2).toLowerCase();
    if (code === "nl" || code === "en") return code;
  }
  return "en";
}

export function trayLabels(t: Translator) {
  return {
    stop: t("tray.stop"),
    resume: t("tray.resume"),
    recent_header: t("tray.recentHeader"),
    no_recent: t("tray.noRecent"),
    show: t("tray.show"),
    quit: t("tray.quit"),
  };
}
