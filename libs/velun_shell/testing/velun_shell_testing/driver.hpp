#pragma once
// Test flavour only (velun-test, never shipped): drives the running
// application from standard input, one JSON object per line, and reports on
// standard output, one line "VELUN_TEST <json>" per answer or event.
//
// Requests: {"id":N,"eval":"<async function body>"} runs the body in the
// page of the window "main" and answers its JSON value; {"id":N,"window":"main"}
// answers the window's geometry, whether it is mapped, visible and focused,
// its X window ("xid") and where its web view lies on the screen ("view");
// {"id":N,"query":"<name>"} answers a query added by the program;
// {"id":N,"exit":code} asks the application to exit with code.
// {"id":N,"menu_bar":"main"} answers the window's menu bar (submenus, items
// with label, enabled state and accelerator); {"id":N,"dialogs":true} the
// dialogs on screen with their texts and buttons (with screen positions).
// {"id":N,"clipboard":"<text>"} puts text on the desktop's clipboard as
// another application would. {"id":N,"process":true} answers the process id,
// whether the process may be dumped (prctl's answer) and its core size limit.
// An ill-typed request is answered with an error.
// Events: ready, reopen, opened (urls), exit-requested, exit, page-load,
// printed.
#include <functional>
#include <map>
#include <string>

#include "velun_shell/app.hpp"

namespace velun_shell::testing {

// A named query; answers JSON text.
using Query = std::function<std::string(AppHandle& app)>;

void install_driver(Builder& builder, std::map<std::string, Query> queries);

// The page's print prints straight to this PDF file, without the print
// dialog; reports the event "printed" (with "ok", and "error" when it
// failed) when printing has ended.
// Message and file dialogs stay the GTK ones.
void print_to_file(Builder& builder, const std::string& pdf_path);

// The file and folder choosers answer from the file at answers_path instead
// of showing, so that nothing waits for a person: the n-th chooser takes
// line n of the file (a JSON array of paths, or null to cancel), read when
// the chooser opens; a chooser without its line is cancelled. Each reports
// the event "open-dialog" (its title, whether it chose folders, and the
// answer). print_pdf, when not empty, prints as print_to_file does.
void answer_open_dialogs(Builder& builder, const std::string& answers_path, const std::string& print_pdf = "");

}  // namespace velun_shell::testing
