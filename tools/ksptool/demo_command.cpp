// demo.
#include "tools/ksptool/commands.h"
#include "tools/ksptool/demo_scenario.h"

void RunDemo(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(0, 0, FindCommand("demo")->usage);
  DemoOptions options;
  options.pinPad = line.Has("pin-pad");
  options.keep = line.Has("keep");
  options.lengthBits = line.Number("length", 2048, 1024, 4096);
  CDemoScenario scenario(context, options);
  scenario.Run();
}
