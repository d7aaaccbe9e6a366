// The commands of ksptool: one handler each, and the table that names them, lists their
// options and gives their help.
#pragma once

#include <vector>

#include "tools/ksptool/command_line.h"
#include "tools/ksptool/tool_context.h"

// A handler returns nothing, so failure has to leave it another way, as RunDemo does through
// FailUsage.
typedef void (*CommandHandler)(CToolContext& context, const CCommandLine& line);

// The table fills this struct by position, so a field moved or inserted here shifts the meaning of
// the rows. The text pointers are not owned; the table points them at string literals, which
// outlive it.
struct CommandInfo {
  const char* name;
  const char* usage;    // after "ksptool "
  const char* summary;  // one line
  // The list CCommandLine::Parse takes; empty for a command without options.
  std::vector<OptionSpec> options;
  CommandHandler run;
};

const std::vector<CommandInfo>& CommandTable();
// Null when no command has that name; otherwise the pointer stays valid for the life of the
// program.
const CommandInfo* FindCommand(const std::string& name);

// The signatures must match CommandHandler exactly, because the table stores these functions as
// plain pointers.
void RunInfo(CToolContext& context, const CCommandLine& line);
void RunCreate(CToolContext& context, const CCommandLine& line);
void RunShow(CToolContext& context, const CCommandLine& line);
void RunExport(CToolContext& context, const CCommandLine& line);
void RunSign(CToolContext& context, const CCommandLine& line);
void RunVerify(CToolContext& context, const CCommandLine& line);
void RunEncrypt(CToolContext& context, const CCommandLine& line);
void RunDecrypt(CToolContext& context, const CCommandLine& line);
void RunSetCert(CToolContext& context, const CCommandLine& line);
void RunSelfSign(CToolContext& context, const CCommandLine& line);
void RunTlsClientCommand(CToolContext& context, const CCommandLine& line);
void RunList(CToolContext& context, const CCommandLine& line);
void RunDelete(CToolContext& context, const CCommandLine& line);
void RunRequest(CToolContext& context, const CCommandLine& line);
void RunDoctor(CToolContext& context, const CCommandLine& line);
void RunLinkStore(CToolContext& context, const CCommandLine& line);
void RunRegister(CToolContext& context, const CCommandLine& line);
void RunUnregister(CToolContext& context, const CCommandLine& line);
void RunConfigure(CToolContext& context, const CCommandLine& line);
void RunDemo(CToolContext& context, const CCommandLine& line);

