/*
 * Binds the cloud commands and teaches the dispatcher to read the one structured argument among
 * them. The `input` of cloud_move is parsed into a MoveInput by the record reader, kept in a
 * std::any and fetched by type in the command body. Most of the other commands pass the core and
 * plain arguments on and send the JSON result through `answered`.
 */
#include "commands/cloud_commands.hpp"

#include <nlohmann/json.hpp>

#include "cloud/bot_placement.hpp"
#include "cloud/cloud_move.hpp"
#include "cloud/hosted.hpp"
#include "cloud/pull_back.hpp"
#include "commands/dispatch.hpp"
#include "util/json_read.hpp"

namespace vantrel::cloud {
namespace jr = util::json_read;

// The record readers of the "input" argument of cloud_move; declared here so that the
// field tables find them by argument-dependent lookup.
jr::Err read_json(const nlohmann::json& v, Selection& out) {
    // No field is marked as required here, unlike those of MoveInput, so a selection may name just
    // the parts it wants.
    static constexpr jr::Field fields[] = {
        jr::field<&Selection::config>("config"),       jr::field<&Selection::memories>("memories"),
        jr::field<&Selection::skills>("skills"),       jr::field<&Selection::schedules>("schedules"),
        jr::field<&Selection::bots>("bots"),           jr::field<&Selection::secrets>("secrets"),
        jr::field<&Selection::sessions>("sessions"),
    };
    static constexpr jr::Record record{"struct Selection", fields};
    return jr::read_record(v, record, &out);
}

jr::Err read_json(const nlohmann::json& v, MoveInput& out) {
    // All three are required. `bots` here is a field apart from the `bots` inside the selection,
    // and both are read.
    static constexpr jr::Field fields[] = {
        jr::field<&MoveInput::selection>("selection", true),
        jr::field<&MoveInput::bots>("bots", true),
        jr::field<&MoveInput::timezone>("timezone", true),
    };
    static constexpr jr::Record record{"struct MoveInput", fields};
    return jr::read_record(v, record, &out);
}

}  // namespace vantrel::cloud

namespace vantrel::commands {
namespace {

// An error keeps its code and text on the way through; only a success is turned into a JSON
// answer.
Answer answered(Result<nlohmann::json> r) {
    if (!r) return fail(r.error());
    return answer_json(*r);
}

}  // namespace

void bind_cloud_commands() {
    // The name says selection, but the stored value is a whole MoveInput. The lookup in cloud_move
    // must ask for exactly that type, as a std::any gives its value back only under the type it
    // was stored with.
    register_record_reader("BundleSelection",
                           [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
                               cloud::MoveInput input;
                               if (auto err = read_json(v, input)) return std::unexpected(*err);
                               return std::any(std::move(input));
                           });
    cloud::install_bot_location_check();

    register_command("cloud_status", [](Call& call) { return answered(cloud::cloud_status(call.core)); });
    register_command("cloud_power", [](Call& call) {
        return answered(cloud::cloud_power(call.core, call.args.text("action")));
    });
    register_command("cloud_logs", [](Call& call) {
        return answered(cloud::cloud_logs(call.core, call.args.unsigned_number("after")));
    });
    register_command("cloud_request_export",
                     [](Call& call) { return answered(cloud::cloud_request_export(call.core)); });
    register_command("cloud_move", [](Call& call) -> Answer {
        const auto* input = call.args.get<cloud::MoveInput>("input");
        // Null means there is no such argument to read; this has to be settled before the
        // dereference below.
        if (!input) return fail(AppError::validation("missing field `input`"));
        return answered(cloud::cloud_move(call.core, *input));
    });
    register_command("cloud_pull_back", [](Call& call) -> Answer {
        // The summary is a type of its own with its own JSON writer, so it can't go through
        // `answered`.
        auto summary = cloud::cloud_pull_back(call.core);
        if (!summary) return fail(summary.error());
        return answer_text_json(cloud::write_pull_back_summary(*summary));
    });
    register_command("cloud_set_bot", [](Call& call) {
        return answered(cloud::cloud_set_bot(call.core, call.args.text("platform"), call.args.text("location")));
    });
    // Only success or failure counts here: the export goes to `path` and the answer is null.
    register_command("cloud_save_export", [](Call& call) -> Answer {
        if (auto saved = cloud::cloud_save_export(call.core, call.args.text("path")); !saved)
            return fail(saved.error());
        return answer_null();
    });
    register_command("cloud_checkout", [](Call& call) { return answered(cloud::cloud_checkout(call.core)); });
    register_command("cloud_portal", [](Call& call) { return answered(cloud::cloud_portal(call.core)); });
    register_command("cloud_activate", [](Call& call) { return answered(cloud::cloud_activate(call.core)); });
}

}  // namespace vantrel::commands
