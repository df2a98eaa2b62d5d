import { openSignIn } from "../../api/events";
import { ProfileImageEditor } from "../../avatar-editor/ProfileImageEditor";
import { ACCOUNT_PAGES } from "../../frame/SignInDialog";
import { useI18n } from "../../i18n";
import { formatCredits } from "../../i18n/format";
import { useStore } from "../../lib/store";
import { app, appStore } from "../../state/app";
import { ConnectorCard } from "./ConnectorCard";
import { Badge, Section } from "./controls";
import { openLink } from "./openLink";

function remainingCredits(account: Record<string, unknown> | null): number | null {
  const credits = account?.credits as Record<string, unknown> | undefined;
  return typeof credits?.remaining === "number" ? credits.remaining : null;
}

// The Quorvane account at the top of the settings: sign in, or who is signed in, the
// credits left, sign-out, the profile image and the services connector.
export function AccountCard({ onSignIn = openSignIn }: { onSignIn?: () => void }) {
  const { t, intlLocale } = useI18n();
  const user = useStore(appStore, (s) => s.user);
  const account = useStore(appStore, (s) => s.account);
  if (!user) {
    return (
      <Section id="account" title={t("account.title")} intro={t("account.why")}>
        <button type="button" class="btn-primary vs-btn" onClick={onSignIn}>
          {t("account.signIn")}
        </button>
      </Section>
    );
  }
  const remaining = remainingCredits(account);
  return (
    <Section id="account" title={t("account.title")}>
      <div class="vs-account-row">
        <span class="vs-account-who">{t("account.signedInAs", { email: user.email })}</span>
        {remaining !== null && <Badge tone="ok">{t("account.credits", { credits: formatCredits(remaining, intlLocale) })}</Badge>}
        <button type="button" class="vs-btn-ghost" onClick={() => openLink(ACCOUNT_PAGES.plan)}>
          {t("account.topUp")}
        </button>
        <button type="button" class="vs-btn-ghost vs-account-out" onClick={() => void app.signOut().catch(() => {})}>
          {t("account.signOut")}
        </button>
      </div>
      <p class="vs-intro">{t("account.localNote")}</p>
      <ProfileImageEditor />
      <ConnectorCard />
    </Section>
  );
}
