// demo.
#include "tools/ksptool/commands.h"
#include "tools/ksptool/demo_scenario.h"
#include "tools/ksptool/tool_failure.h"

void RunDemo(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(0, 0, FindCommand("demo")->usage);
  DemoOptions options;
  options.pinPad = line.Has("pin-pad");
  options.keep = line.Has("keep");
  // In bits: 2048 when not given, refused outside 1024 to 4096.
  options.lengthBits = line.Number("length", 2048, 1024, 4096);
  options.softHsm = line.Has("softhsm");
  // The option table cannot say that two options exclude each other, so it is checked here, before
  // the scenario makes anything.
  if (options.softHsm && options.pinPad) FailUsage("--softhsm makes a token with a PIN; --pin-pad does not go with it");
  CDemoScenario scenario(context, options);
  scenario.Run();
}
