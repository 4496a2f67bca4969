/*
 * Supplies the fixed texts of a demo agent: what a stage writes to its file, the summary that
 * follows and the replies to chat messages. stage_kind derives a kind from the output file's name;
 * draft_text and summary_after_writing choose by that kind, while qa_review_text builds a review
 * from a pass flag. review_blocked reads the verdict back from such a review, so its search string
 * and the verdict written here must change together. Nothing is remembered between calls: equal
 * arguments give equal text.
 */
#include "demo_agent/demo_texts.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace orvik::demo_agent {

namespace {

// Compared with the project name exactly, case included; any other name gets the generic texts.
constexpr std::string_view LEAFLET = "lindqvist-aftercare-leaflet";
constexpr std::string_view JACKET = "nordlys-trail-jacket";

std::string lower(std::string_view text) {
  std::string folded(text);
  // The unsigned char parameter matters: the texts hold UTF-8, and passing a negative char to
  // tolower is undefined.
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folded;
}

// Only the text is folded, so the word must be given in lower case. It matches inside longer words
// too: "term" is found in "determine".
bool mentions(std::string_view text, std::string_view word) {
  return lower(text).find(word) != std::string::npos;
}

// JACKET_TRANSLATION follows this brief: its terms, its digit grouping, its example sentence, and
// the layout of one paragraph, three bullets and a closing line. A change to one usually needs a
// change to the other.
const char* const JACKET_BRIEF =
    "# Translation brief: Fjellvind trail jacket\n\n"
    "## Purpose and readers\n"
    "Product page in the spring catalogue, read on phones by Norwegian hikers comparing "
    "jackets. It has to sell in the first two lines.\n\n"
    "## Tone and register\n"
    "Short, energetic, informal \"du\". Example: \"Lett nok til å glemme i sekken.\"\n\n"
    "## Terminology\n"
    "- Fjellvind, Moss, Fjord Blue, Ember: product and colour names, never translated\n"
    "- waterproof rating: vannsøyle (keep 10 000 mm, Norwegian digit grouping)\n"
    "- taped seams: tapede sømmer\n\n"
    "## Format\n"
    "Heading, one paragraph, three bullets, one closing line; at most 90 words.\n\n"
    "## Open questions for the client\n"
    "1. Are the colour names shown in English on the Norwegian shop as well?\n"
    "2. Is \"above the tree line\" meant literally, or may we use \"til fjells\"?\n";

// Used for every project but the jacket, the leaflet included, so it must not name a language or a
// product.
const char* const GENERIC_BRIEF =
    "# Translation brief\n\n"
    "## Purpose and readers\n"
    "The source text informs its readers and asks them to act on it; the translation must "
    "do the same for readers of the target language.\n\n"
    "## Tone and register\n"
    "As in the source: clear and polite.\n\n"
    "## Terminology\n"
    "- Names of people, products and companies stay as they are.\n\n"
    "## Format\n"
    "Same headings, lists and figures as the source.\n\n"
    "## Open questions for the client\n"
    "1. Is there a glossary or an earlier translation we should follow?\n";

// The blocked review in qa_review_text refers to two details here, the open [CHECK] on the phone
// number and the figure "1.450 ppm"; keep both if this text is edited.
const char* const LEAFLET_TRANSLATION =
    "# Pflege Ihrer Zähne nach einer Füllung\n\n"
    "Ihre neue Füllung ist hart und sofort belastbar, sobald Sie die Praxis verlassen. Die "
    "Betäubung lässt nach zwei bis vier Stunden nach: Vermeiden Sie bis dahin heiße Getränke "
    "und Kauen, damit Sie sich nicht auf Wange oder Zunge beißen.\n\n"
    "## Die ersten Tage\n\n"
    "Ein gefüllter Zahn kann bis zu zwei Wochen empfindlich auf Kälte und Druck reagieren. "
    "Das ist normal. Wird die Empfindlichkeit stärker statt schwächer oder fühlt sich Ihr Biss "
    "zu hoch an, rufen Sie uns unter 08-555 123 40 an; wir passen die Füllung kostenlos an.\n\n"
    "## Pflege Ihrer Füllungen\n\n"
    "- Putzen Sie zweimal täglich mit einer Fluoridzahnpasta (1.450 ppm).\n"
    "- Reinigen Sie jeden Abend die Zahnzwischenräume.\n"
    "- Kommen Sie alle 12 bis 18 Monate zur Kontrolle.\n\n"
    "Lindqvist Dental Clinic, Storgatan 12, Uppsala\n\n"
    "## Translator's notes\n"
    "- [CHECK: Telefonnummer mit +46 für Patienten aus Deutschland?]\n";

const char* const JACKET_TRANSLATION =
    "# Fjellvind tursjakke\n\n"
    "Lett nok til å glemme i sekken, tøff nok for en dag over tregrensen. Fjellvind veier "
    "210 g, pakkes ned i sin egen brystlomme og holder vind og byger ute med 10 000 mm "
    "vannsøyle.\n\n"
    "- Tapede sømmer og toveis glidelås foran\n"
    "- Hette som følger hodet ditt\n"
    "- Refleksdetaljer for tidlige morgener\n\n"
    "Fås i Moss, Fjord Blue og Ember. Størrelser XS til XXL.\n";

// The fallback for any project other than the two named above.
const char* const GENERIC_TRANSLATION =
    "# Translation (demo)\n\n"
    "The demo agent does not translate: with the real agent CLI this file would hold the "
    "translation of source.md, following the brief, with every uncertain place marked "
    "[CHECK: question].\n\n"
    "## Translator's notes\n"
    "- [CHECK: none yet]\n";

}  // namespace

// Looks at the file name alone, not its folders, and the first match wins. Reviews are tested
// first because their names may also contain the thing reviewed: "translation-review.md" is a
// review, not a translation. In the same way "brief-draft.md" is a brief.
StageKind stage_kind(const std::filesystem::path& output_file) {
  const std::string name = lower(output_file.filename().string());
  if (name.find("qa") != std::string::npos || name.find("review") != std::string::npos) {
    return StageKind::qa_review;
  }
  if (name.find("brief") != std::string::npos) return StageKind::brief;
  if (name.find("translat") != std::string::npos || name.find("draft") != std::string::npos) {
    return StageKind::translation;
  }
  return StageKind::other;
}

// Every kind except brief gets a translation, qa_review included, so a caller that wants a review
// has to use qa_review_text.
std::string draft_text(StageKind kind, const std::string& project) {
  if (kind == StageKind::brief) return project == JACKET ? JACKET_BRIEF : GENERIC_BRIEF;
  if (project == LEAFLET) return LEAFLET_TRANSLATION;
  if (project == JACKET) return JACKET_TRANSLATION;
  return GENERIC_TRANSLATION;
}

// The leading std::string is needed because two string literals or pointers cannot be joined with
// +; each later piece is then appended to a string.
std::string qa_review_text(bool passing, const std::string& project) {
  const bool leaflet = project == LEAFLET;
  // Both blocked variants list exactly two points, which summary_after_writing repeats in words
  // ("two items").
  if (!passing) {
    return std::string("# QA review\n\n") +
           "Checked the translation against source.md and brief.md.\n\n"
           "## Punch list\n"
           "1. " +
           (leaflet ? "The [CHECK] on the phone number is still open: the brief's open question "
                      "1 needs the client's answer before hand-off."
                    : "A [CHECK] mark is still open in the translation.") +
           "\n2. " +
           (leaflet ? "\"1.450 ppm\": German grouping is right, but the brief says figures stay "
                      "exactly as in the source (1,450). Agree one form with the client."
                    : "One figure differs in form from the source; confirm which form to keep.") +
           "\n\nVerdict: BLOCKED\n";
  }
  return std::string("# QA review\n\n") +
         "Checked the revised translation against source.md and brief.md.\n\n"
         "## Punch list\n"
         "Nothing left: every [CHECK] is resolved, figures and names match the source, and the "
         "terminology follows the brief" +
         (leaflet ? " (Füllung, Betäubung, formal address throughout)." : ".") +
         "\n\nVerdict: READY TO HAND OFF\n";
}

// Matches the exact spelling anywhere in the text, not just on the last line. A text without a
// verdict, such as an empty one, counts as not blocked.
bool review_blocked(const std::string& text) {
  return text.find("Verdict: BLOCKED") != std::string::npos;
}

// The pass flag matters only for a review. The switch has no default, so compilers that check enum
// switches can point out a kind added later; the final return serves the remaining kind.
std::string summary_after_writing(StageKind kind, bool passing) {
  switch (kind) {
    case StageKind::brief:
      return "I have written the brief. The open questions at the end need the client's "
             "answers; everything else can go ahead. Shall I change anything before you approve?";
    case StageKind::translation:
      return "The translation is in the file. I kept the source's headings and list, followed "
             "the brief's terminology, and marked one place with [CHECK] for you to decide.";
    case StageKind::qa_review:
      return passing ? "The review passes: nothing is left on the punch list. You can approve "
                       "and hand the translation off."
                     : "The review blocks the hand-off: two items on the punch list need a "
                       "decision. Resolve them, then run this stage again.";
    case StageKind::other:
      break;
  }
  return "The draft is in the file. Tell me what to change.";
}

// The tests run in order and the first match answers, so a message on several topics gets one
// reply: "Can the formal part be shorter?" is answered as a request to shorten.
std::string chat_reply(const std::string& message) {
  if (mentions(message, "short")) {
    return "Understood: I will tighten it. The longest paragraph can lose about a third "
           "without losing anything the reader needs; the headings and figures stay as they "
           "are.";
  }
  if (mentions(message, "formal") || mentions(message, "tone") || mentions(message, "register")) {
    return "I used the register the brief asks for. If the client prefers a warmer voice I "
           "can switch the address throughout; say which and I will redo the draft.";
  }
  if (mentions(message, "term") || mentions(message, "glossary")) {
    return "I followed the brief's terminology list. If the client has a glossary, add it to "
           "the stage's inputs and run the stage again: I will apply it everywhere.";
  }
  // Comes after the topics, since a question about tone or terms should get the specific answer;
  // only questions that match no keyword arrive here.
  if (message.find('?') != std::string::npos) {
    return "Good question. In this demo I answer from the brief and the source text only; "
           "with the real agent CLI I would look it up in the knowledge repository first.";
  }
  return "Noted. I will take that into account; run the stage again when you want a revised "
         "file, or approve it as it is.";
}

}  // namespace orvik::demo_agent
