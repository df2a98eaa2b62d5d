/*
 * Builds the JavaScript that runs in the page and turns the snapshot's reply into text for the
 * agent. The snapshot writes a number into each listed element's data-zqv-ref attribute, and the
 * lookup later finds the element by it, so a ref holds until a new snapshot renumbers the page or
 * the page replaces the element. The inspect, click and focus scripts share one build: helpers,
 * optional constants, the lookup, then a body that works on the el it found.
 */
#include "browser/devtools_scripts.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::browser {
namespace {

using nlohmann::json;

// JSON quoting escapes quotes, backslashes and line breaks, so an argument stays one JavaScript
// string. The replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw. No
// value becomes null, which the scripts test for.
std::string literal(const std::optional<std::string>& text) {
    if (!text) return "null";
    return json(*text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A value of another type counts as absent, as does any key when the arguments are no object.
std::optional<std::string> text_member(const json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "ref" as text: a string as it is, a non-negative integer in decimal.
std::optional<std::string> ref_member(const json& args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("ref");
    if (it == args.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    // Parsed JSON stores 3 as unsigned, while a json built from a C++ int stores it as signed, so
    // both forms are taken. -1 and 3.0 give none.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::to_string(it->get<std::int64_t>());
    return std::nullopt;
}

// Helpers shared by the snapshot and the element scripts. Texts are made well-formed before
// they leave the page: a lone surrogate (a cut emoji) would make the whole reply unreadable.
constexpr const char* kHelpers = R"JS(
const zqvWell = (s) => { s = String(s == null ? '' : s); return s.toWellFormed ? s.toWellFormed() : s; };
const zqvCut = (s, n) => { let t = s.slice(0, n); if (/[\uD800-\uDBFF]$/.test(t)) t = t.slice(0, -1); return zqvWell(t); };
const zqvClean = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
const zqvType = (el) => (el.getAttribute('type') || '').toLowerCase();
const zqvSecret = (el) => {
  const type = zqvType(el);
  const ac = (el.getAttribute('autocomplete') || '').toLowerCase();
  const name = el.getAttribute('name') || '';
  return type === 'password' || ac.includes('password') || ac.startsWith('cc-') ||
    /card.?number/i.test(name) || /cvc|cvv/i.test(name);
};
const zqvLabel = (el, extra) => {
  if (zqvType(el) === 'password') return '(password field)';
  const tag = el.tagName.toLowerCase();
  const parts = [el.getAttribute('aria-label'), el.innerText];
  if (tag === 'input' && !zqvSecret(el)) parts.push(el.value);
  parts.push(el.getAttribute('placeholder'));
  for (const key of extra) parts.push(el.getAttribute(key));
  for (const p of parts) { const c = zqvClean(p); if (c) return zqvCut(c, 80); }
  return '';
};
)JS";

// Old numbers are cleared before new ones are set, so a ref names one element; a selector without
// a match returns earlier and leaves them in place. The selector narrows the text alone, as
// elements come from the whole document. Unseen elements are skipped before counting, which keeps
// the numbers without gaps, as in [3] input:email "Your address". With a budget of 500, a text of
// 620 UTF-16 units is cut to 500, or 499 if the cut would split a surrogate pair, and marked
// truncated.
constexpr const char* kSnapshotBody = R"JS(
  const root = sel !== null ? document.querySelector(sel) : document.body;
  if (!root) return { error: 'No element matches ' + sel };
  for (const el of document.querySelectorAll('[data-zqv-ref]')) el.removeAttribute('data-zqv-ref');
  const candidates = document.querySelectorAll(
    'a[href], button, input, textarea, select, summary, [role=button], [role=link], ' +
    '[role=tab], [role=menuitem], [contenteditable=""], [contenteditable="true"]');
  const elements = [];
  for (const el of candidates) {
    if (elements.length >= 80) break;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') continue;
    if (el.type === 'hidden') continue;
    const n = elements.length + 1;
    el.setAttribute('data-zqv-ref', String(n));
    const tag = el.tagName.toLowerCase();
    const type = zqvType(el);
    const kind = tag === 'a' ? 'link' : tag === 'input' ? (type ? 'input:' + type : 'input') : tag;
    let entry = '[' + n + '] ' + kind + ' "' + zqvLabel(el, ['title', 'name']) + '"';
    if (tag === 'a') entry += ' -> ' + zqvCut(String(el.href), 140);
    elements.push(entry);
  }
  const text = String(root.innerText || '').replace(/\n{3,}/g, '\n\n').trim();
  return {
    title: zqvWell(document.title),
    url: zqvWell(location.href),
    text: zqvCut(text, budget),
    truncated: text.length > budget,
    elements,
  };
)JS";

// Tries ref, then selector, then text, each only if the one before found nothing, so an outdated
// ref can still fall back to the selector. Non-digits are dropped from ref: "[7]" finds number 7.
// For text, document order decides and not exactness: "save" takes an earlier "Save as" before a
// later "Save". The bodies appended after this rely on el being set.
constexpr const char* kResolveBody = R"JS(
  let el = null;
  if (typeof ref === 'string' && ref !== '')
    el = document.querySelector('[data-zqv-ref="' + ref.replace(/\D/g, '') + '"]');
  if (!el && typeof sel === 'string' && sel !== '') el = document.querySelector(sel);
  if (!el && typeof txt === 'string' && txt !== '') {
    const want = txt.trim().toLowerCase();
    const scan = document.querySelectorAll(
      'a, button, input[type=submit], input[type=button], [role=button], [role=link], summary, label');
    for (const c of scan) {
      const own = (String(c.innerText || '').trim() || String(c.value || '').trim() ||
                   String(c.getAttribute('aria-label') || '').trim()).toLowerCase();
      if (own && (own === want || own.includes(want))) { el = c; break; }
    }
  }
  if (!el) return { error: NOT_FOUND };
)JS";

// A button without a type submits by HTML's default, so it counts as submit when it has a form.
// el.form also covers a button tied to a form elsewhere by its form attribute.
constexpr const char* kInspectBody = R"JS(
  const tag = el.tagName.toLowerCase();
  const type = zqvType(el);
  const form = el.form || el.closest('form');
  const submit = (tag === 'button' && (type === '' || type === 'submit') && !!form) ||
    (tag === 'input' && (type === 'submit' || type === 'image'));
  return {
    tag, type, submit,
    secret: zqvSecret(el),
    label: zqvLabel(el, []),
    editable: tag === 'input' || tag === 'textarea' || el.isContentEditable === true,
  };
)JS";

// The reply is made as soon as click() returns and does not wait for a navigation it may start.
constexpr const char* kClickBody = R"JS(
  el.scrollIntoView({ block: 'center', inline: 'nearest' });
  el.click();
  return { ok: true };
)JS";

// Clearing only selects the content, so that the next typed text replaces it. Inputs and textareas
// have select(); other editable elements need a Range. ok is false when the focus went elsewhere,
// while focus on a descendant counts.
constexpr const char* kFocusBody = R"JS(
  el.scrollIntoView({ block: 'center', inline: 'nearest' });
  el.focus();
  if (clear) {
    if (typeof el.select === 'function') {
      el.select();
    } else if (el.isContentEditable) {
      const range = document.createRange();
      range.selectNodeContents(el);
      const s = window.getSelection();
      s.removeAllRanges();
      s.addRange(range);
    }
  }
  const active = document.activeElement;
  return { ok: active === el || el.contains(active) };
)JS";

// The wrapping function lets the parts use return and keeps their constants out of the page's
// global scope, where a second run would fail on redeclaring them. extra comes before the lookup
// and the body, so both can read it.
std::string element_script(const json& args, const char* body, const std::string& extra = "") {
    return "(() => {\n" + std::string(kHelpers) + extra + resolve_element_target(args) + body +
           "})()";
}

}  // namespace

std::string snapshot_script(const std::optional<std::string>& selector, std::size_t budget) {
    return "(() => {\n" + std::string(kHelpers) + "const sel = " + literal(selector) +
           ";\nconst budget = " + std::to_string(budget) + ";\n" + kSnapshotBody + "})()";
}

// Only a string under "error" makes this fail. A value that is no object still gives the Title and
// URL lines, with nothing after them.
std::expected<std::string, std::string> page_snapshot_text(const json& value) {
    auto member = [&](const char* key) -> std::string {
        if (!value.is_object()) return "";
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get<std::string>() : "";
    };
    if (value.is_object())
        if (auto e = value.find("error"); e != value.end() && e->is_string())
            return std::unexpected(e->get<std::string>());
    std::string text =
        "Title: " + member("title") + "\nURL: " + member("url") + "\n\n" + member("text");
    if (!value.is_object()) return text;
    if (auto t = value.find("truncated"); t != value.end() && t->is_boolean() && t->get<bool>())
        text += "\n… (text truncated; use browser_read with a selector for a part of the page)";
    // Collected apart from the text, so the heading is added only when there is at least one
    // entry.
    std::string list;
    if (auto els = value.find("elements"); els != value.end() && els->is_array()) {
        for (const auto& item : *els) {
            if (!item.is_string()) continue;
            if (!list.empty()) list += "\n";
            list += item.get<std::string>();
        }
    }
    if (!list.empty())
        text += "\n\nInteractive elements (pass ref to browser_click / browser_type):\n" + list;
    return text;
}

// The constant names here must match those kResolveBody reads. With none of the three arguments
// given, the script returns NOT_FOUND as its error.
std::string resolve_element_target(const json& args) {
    return "const ref = " + literal(ref_member(args)) +
           "; const sel = " + literal(text_member(args, "selector")) +
           "; const txt = " + literal(text_member(args, "text_match")) +
           ";\nconst NOT_FOUND = " + literal(std::string(kElementNotFound)) + ";\n" + kResolveBody;
}

std::string inspect_target_script(const json& args) {
    return element_script(args, kInspectBody);
}

std::string click_script(const json& args) {
    return element_script(args, kClickBody);
}

std::string focus_script(const json& args, bool clear) {
    // kFocusBody reads clear as a constant, so it is passed as the extra part.
    return element_script(args, kFocusBody,
                          std::string("const clear = ") + (clear ? "true" : "false") + ";\n");
}

}  // namespace vantrel::browser
