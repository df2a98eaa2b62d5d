// The Office screen: the office panel over the Progress time-line, or the decor editor.
import { useState } from "preact/hooks";
import { useI18n } from "../../i18n";
import { Glyph } from "../../office/decor/glyphs";
import { DecorEditor } from "./DecorEditor";
import { MonitorTimeline } from "./monitor";
import { OfficePanel } from "./OfficePanel";

export function OfficeScreen() {
  const { t } = useI18n();
  const [decorating, setDecorating] = useState(false);
  return (
    <section class="vt-screen mon-screen of-screen" data-screen="monitor">
      {decorating ? (
        <DecorEditor onClose={() => setDecorating(false)} />
      ) : (
        <>
          <header class="of-head">
            <div>
              <h1 class="vt-screen-head">{t("office.title")}</h1>
              <p class="of-intro">{t("office.intro")}</p>
            </div>
            <button type="button" class="of-outline" onClick={() => setDecorating(true)}>
              <Glyph name="brush" />
              {t("office.decor.title")}
            </button>
          </header>
          <OfficePanel />
          <div class="of-progress">
            <MonitorTimeline />
          </div>
        </>
      )}
    </section>
  );
}
