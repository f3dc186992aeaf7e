// The loader's steps over its own file, in their order: the one list of
// them. The loader takes them (SetupLdr.cpp); joxpack's inspect takes the
// same list, so that its checks come in the loader's order and end where
// the loader's run would.
#pragma once

// Takes the steps of a run in the loader's order, from its own file, open,
// to the engine's end, and stops after the first that does not let the run
// go on. Each step is a member of Run that answers an outcome, and
// Run::GoesOn(outcome) whether the run goes on after it. Answers the outcome
// of the last step taken. A template, so that the loader's steps are its
// own code where they are taken: the list costs it no bytes.
template <class Run>
auto TakeLoaderSteps(Run& run) -> decltype(run.PackageTables()) {
  // The locator at offset 48 and the offset table it points at, checked in
  // their fixed order (package/Package.h), and that the file is not shorter
  // than TotalSize: before the message table, so that a refusal shows the
  // loader's built-in text.
  if (auto outcome = run.PackageTables(); !Run::GoesOn(outcome)) return outcome;
  // The message table, loaded and verified: every text from here on is the
  // package's.
  if (auto outcome = run.MessageTable(); !Run::GoesOn(outcome)) return outcome;
  // Win32s is refused, in the table's words.
  if (auto outcome = run.Platform(); !Run::GoesOn(outcome)) return outcome;
  // The header region: its identifier, then the package header.
  if (auto outcome = run.HeaderRegion(); !Run::GoesOn(outcome)) return outcome;
  // The start-up question, unless the package header or /SP- says not to.
  if (auto outcome = run.StartupQuestion(); !Run::GoesOn(outcome)) return outcome;
  // The engine, inflated within EngineSize into its own file and its
  // Adler-32 checked.
  if (auto outcome = run.EngineExtraction(); !Run::GoesOn(outcome)) return outcome;
  // The engine run, with the regions' offsets on its command line, to its
  // end.
  return run.EngineRun();
}
