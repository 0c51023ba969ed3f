import { type FormEvent, useRef } from "react";
import { Header } from "../shared/Header";
import { PanelScroll } from "../shared/PanelScroll";
import { useFocusOnShow } from "../shared/useFocusOnShow";
import { loginSubmit, twoFactorSubmit } from "../signinView";
import { usePage, usePageState } from "../usePage";

function PasswordStep() {
  const page = usePage();
  const state = usePageState();
  const t = page.model.translator();
  const emailField = useRef<HTMLInputElement>(null);
  useFocusOnShow(emailField);
  const submit = loginSubmit(state, t);
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!submit.disabled) void page.signIn.submitLogin();
  };
  return (
    <>
      <p className="hint">{t("login.intro")}</p>
      <form className="login-form" onSubmit={onSubmit}>
        <label className="field">
          <span>{t("login.email")}</span>
          <input
            ref={emailField}
            className="input"
            type="email"
            name="username"
            autoComplete="username"
            autoCapitalize="none"
            spellCheck={false}
            placeholder={t("login.emailPlaceholder")}
            value={state.email}
            onChange={(e) => page.signIn.setField("email", e.target.value)}
          />
        </label>
        <label className="field">
          <span>{t("login.password")}</span>
          <input
            className="input"
            type="password"
            name="password"
            autoComplete="current-password"
            placeholder="••••••••"
            value={state.password}
            onChange={(e) => page.signIn.setField("password", e.target.value)}
          />
        </label>
        <button type="submit" className="btn-primary" disabled={submit.disabled}>
          {submit.text}
        </button>
      </form>
    </>
  );
}

function TwoFactorStep() {
  const page = usePage();
  const state = usePageState();
  const t = page.model.translator();
  const submit = twoFactorSubmit(state, t);
  const codeField = useRef<HTMLInputElement>(null);
  useFocusOnShow(codeField);
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!submit.disabled) void page.signIn.submitTwoFactor();
  };
  return (
    <>
      <p className="hint">{t("login.twoFactorIntro")}</p>
      <form className="login-form" onSubmit={onSubmit}>
        <label className="field">
          <span>{t("login.twoFactorCode")}</span>
          <input
            ref={codeField}
            className="input"
            type="text"
            name="one-time-code"
            autoComplete="one-time-code"
            inputMode="numeric"
            placeholder="123456"
            value={state.code}
            onChange={(e) => page.signIn.setField("code", e.target.value)}
          />
        </label>
        <label className="checkbox">
          <input
            type="checkbox"
            checked={state.rememberDevice}
            onChange={(e) => page.signIn.setRememberDevice(e.target.checked)}
          />
          <span>{t("login.rememberDevice")}</span>
        </label>
        <button type="submit" className="btn-primary" disabled={submit.disabled}>
          {submit.text}
        </button>
      </form>
      <button type="button" className="link" onClick={() => page.signIn.backToPassword()}>
        {t("common.back")}
      </button>
    </>
  );
}

export function SignInScreen() {
  const state = usePageState();
  return (
    <>
      <Header />
      <PanelScroll>
        <div className="body">
          {state.twoFactor ? <TwoFactorStep /> : <PasswordStep />}
          {state.errorText !== null && <p className="error">{state.errorText}</p>}
        </div>
      </PanelScroll>
    </>
  );
}
