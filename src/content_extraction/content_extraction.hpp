#pragma once
// The document-text mode: the sandboxed child that reads text out of a
// document on standard input.
namespace velun_lib::content_extraction {

// Runs the document-text mode and returns the process exit code.
int run_pdf_helper();

}  // namespace velun_lib::content_extraction
