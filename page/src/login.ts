// The two sign-in steps. Both run on the shared page state; a completed
// sign-in and the logout are the model's, since other concerns (the timer,
// the lists, the language) take part in them.

import { errorMessage, errorText } from "./errors";
import type { PageModel } from "./model";
import type { LoginOutcome } from "./types";

type SignInField = "email" | "password" | "code";

export class SignIn {
  constructor(private readonly model: PageModel) {}

  setField(field: SignInField, value: string): void {
    this.model.update({ [field]: value });
  }

  setRememberDevice(remember: boolean): void {
    this.model.update({ rememberDevice: remember });
  }

  /** Back from the second-factor step; the native side keeps its pending
   *  login until a new password step or an accepted code replaces it. */
  backToPassword(): void {
    this.model.update({ twoFactor: false, code: "" });
  }

  async submitLogin(): Promise<void> {
    const s = this.model.state;
    await this.#run(
      () => this.model.api.login(s.baseUrl.trim(), s.email.trim(), s.password),
      (outcome) => {
        if (outcome.requires_2fa === true) this.model.update({ twoFactor: true });
        else this.model.completeLogin(outcome);
      },
    );
  }

  async submitTwoFactor(): Promise<void> {
    const s = this.model.state;
    await this.#run(
      () => this.model.api.verifyTwoFactor(s.code.trim(), s.rememberDevice),
      (outcome) => this.model.completeLogin(outcome),
    );
  }

  async #run(call: () => Promise<LoginOutcome>, onReply: (outcome: LoginOutcome) => void): Promise<void> {
    const model = this.model;
    const generation = model.session.current;
    model.update({ signInBusy: true, errorText: null });
    try {
      let outcome: LoginOutcome;
      try {
        outcome = await call();
      } catch (error) {
        // A failed sign-in never signs out, whatever its text says.
        if (model.session.isCurrent(generation)) {
          model.update({ errorText: errorMessage(errorText(error), model.translator()) });
        }
        return;
      }
      if (model.session.isCurrent(generation)) onReply(outcome ?? { requires_2fa: false, preferred_lang: null, user_id: null });
    } finally {
      model.update({ signInBusy: false });
    }
  }
}
