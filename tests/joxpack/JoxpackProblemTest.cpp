// joxpack's one way to fail: the problem's exit status, file and line, its
// lines as they are printed, two problems joined into one, and a problem
// passed up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Problem.h"

namespace {

namespace jp = joxpack;
using Lines = std::vector<std::string>;

TEST(JoxpackProblem, NoneFailsNothingAndAFailureCarriesItsStatusFileAndLine) {
  const jp::Problem none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.ExitStatus(), 0);
  EXPECT_EQ(none.Text(), "");

  const jp::Problem failed = jp::Fail("a.txt: cannot read");
  EXPECT_TRUE(failed);
  EXPECT_EQ(failed.ExitStatus(), jp::kFailed);
  EXPECT_EQ(failed.Text(), "a.txt: cannot read");
  EXPECT_EQ(failed.File(), "");
  EXPECT_EQ(failed.Line(), 0u);

  const jp::Problem at = jp::FailAt("m.txt", 7, "m.txt:7: bad", 4);
  EXPECT_EQ(at.ExitStatus(), 4);
  EXPECT_EQ(at.File(), "m.txt");
  EXPECT_EQ(at.Line(), 7u);
  EXPECT_EQ(at.Text(), "m.txt:7: bad");

  // Another status keeps the rest.
  const jp::Problem usage = jp::FailAt("m.txt", 7, "m.txt:7: bad").WithStatus(2);
  EXPECT_EQ(usage.ExitStatus(), 2);
  EXPECT_EQ(usage.File(), "m.txt");
  EXPECT_EQ(usage.Line(), 7u);
  EXPECT_EQ(usage.Text(), "m.txt:7: bad");

  // A failure already reported has no text, and still its status.
  const jp::Problem reported = jp::Fail("", 3);
  EXPECT_TRUE(reported);
  EXPECT_EQ(reported.ExitStatus(), 3);
}

TEST(JoxpackProblem, ItsLinesAreThoseOfItsText) {
  EXPECT_EQ(jp::Fail("one").Lines(), Lines({"one"}));
  EXPECT_EQ(jp::Fail("one\ntwo\nthree").Lines(), Lines({"one", "two", "three"}));
  EXPECT_EQ(jp::Fail("one\n\ntwo").Lines(), Lines({"one", "", "two"}));
  EXPECT_EQ(jp::Fail("").Lines(), Lines({""}));
  EXPECT_EQ(jp::Fail("one\n").Lines(), Lines({"one", ""}));
}

TEST(JoxpackProblem, TwoJoinedAreReportedAsOne) {
  const jp::Problem joined = jp::Join(jp::FailAt("m.txt", 3, "m.txt:3: bad"), jp::Fail("--name: not UTF-8", 2));
  EXPECT_EQ(joined.Text(), "m.txt:3: bad\n--name: not UTF-8");
  EXPECT_EQ(joined.Lines(), Lines({"m.txt:3: bad", "--name: not UTF-8"}));
  // The first's status, file and line.
  EXPECT_EQ(joined.ExitStatus(), jp::kFailed);
  EXPECT_EQ(joined.File(), "m.txt");
  EXPECT_EQ(joined.Line(), 3u);

  // Either alone when the other is none.
  const jp::Problem first = jp::Join(jp::FailAt("m.txt", 3, "m.txt:3: bad", 5), jp::Problem());
  EXPECT_EQ(first.Text(), "m.txt:3: bad");
  EXPECT_EQ(first.ExitStatus(), 5);
  EXPECT_EQ(first.Line(), 3u);
  const jp::Problem then = jp::Join(jp::Problem(), jp::FailAt("n.txt", 9, "n.txt:9: bad", 4));
  EXPECT_EQ(then.Text(), "n.txt:9: bad");
  EXPECT_EQ(then.ExitStatus(), 4);
  EXPECT_EQ(then.File(), "n.txt");
  EXPECT_FALSE(jp::Join(jp::Problem(), jp::Problem()));

  // A text that is empty adds no line.
  EXPECT_EQ(jp::Join(jp::Fail(""), jp::Fail("b")).Text(), "b");
  EXPECT_EQ(jp::Join(jp::Fail("a"), jp::Fail("")).Text(), "a");
}

// What JOXPACK_TRY passes up, and that it goes on after none.
jp::Problem Step(bool fail, int& steps) {
  ++steps;
  return fail ? jp::FailAt("f", 2, "f:2: step", 6) : jp::Problem();
}

jp::Problem Steps(bool failFirst, bool failSecond, int& steps) {
  JOXPACK_TRY(Step(failFirst, steps));
  JOXPACK_TRY(Step(failSecond, steps));
  return jp::Problem();
}

TEST(JoxpackProblem, TryPassesTheFirstProblemUp) {
  int steps = 0;
  EXPECT_FALSE(Steps(false, false, steps));
  EXPECT_EQ(steps, 2);

  steps = 0;
  const jp::Problem problem = Steps(true, false, steps);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(problem.Text(), "f:2: step");
  EXPECT_EQ(problem.ExitStatus(), 6);
  EXPECT_EQ(problem.File(), "f");
  EXPECT_EQ(problem.Line(), 2u);

  steps = 0;
  EXPECT_TRUE(Steps(false, true, steps));
  EXPECT_EQ(steps, 2);
}

}  // namespace
