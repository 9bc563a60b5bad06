// The syntax of AT command lines as the module reads them (V.250 and 3GPP TS 27.007): a line is
// AT followed by commands, basic ones (E0, V1) back to back and extended ones (+CMEE=2) ended by
// ';'; an extended command comes in four forms (run, read, test, set), and its set form takes
// parameters separated by commas. Commands and their names ignore case.
#ifndef MODEM_AT_SYNTAX_H
#define MODEM_AT_SYNTAX_H

#include <string>
#include <string_view>
#include <vector>

namespace modem {

std::string Upper(std::string_view text);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// A command line starts with AT, in either case; what follows is its commands.
bool IsCommandLine(std::string_view line);

// The line as the module reads it: blanks outside string constants and control characters are
// ignored wherever they stand.
std::string WithoutIgnoredCharacters(std::string_view line);

// Takes the first command off `rest`: its name in upper case and its arguments. A basic command
// is a letter (or & and a letter) with the digits after it; an S-parameter is S, its number and
// then "?", "=?" or "=" and a value; an extended one is + and a name, with everything up to the
// next ';' outside quotes. False when `rest` starts with none of them.
bool NextCommand(std::string_view* rest, std::string* name, std::string_view* args);

// What an extended command was asked: run it ("" for AT+CIMI), read it ("?"), test it ("=?") or
// set it ("=..."); anything else is no form at all.
enum class Form { kRun, kRead, kTest, kSet, kBad };
Form FormOf(std::string_view args);

// The 0/1 switch of a basic command: no digits means 0, as for every basic command.
bool Switch(std::string_view args, bool* out);

// One parameter of an extended command: its text, and whether it was a quoted string.
struct Arg {
  std::string text;
  bool quoted = false;
};

// Splits the parameters after '=' at the commas outside quotes. Blanks around a parameter are
// dropped, as the module does (the firmware sends `1,"IP", "internet"`). False when a quote is
// left open or text follows a closing quote.
bool SplitArgs(std::string_view text, std::vector<Arg>* out);

// An unquoted decimal parameter within [low, high].
bool Number(const Arg& arg, int low, int high, int* out);

// A dotted IPv4 address: four decimal parts of one to three digits, each at most 255.
bool IsIpv4(std::string_view text);

// `text` as a string parameter of a reply: between double quotes.
std::string Quoted(std::string_view text);

}  // namespace modem

#endif  // MODEM_AT_SYNTAX_H
