/*
 * Runs the stone analysis on three synthetic brick layouts and prints what each stage yields;
 * there are no expectations, so only an exception that escapes fails the test. Albedo, height and
 * normal derive from one layout, so their seams line up. Candidates come from the luma of the
 * analysis image, and the front one then passes through gate, closure, shape and tilt search. Gate
 * and closure results are printed but do not stop the later stages.
 */
#include "StoneTestSupport.h"
#include "QMAIRunnerTestSupport.h"
#include "StoneCandidate.h"
#include "StoneClosure.h"
#include "StoneImageOps.h"
#include "StoneShape.h"
#include "StoneRoute.h"
#include "QMAIRunnerTestSupport.h"
#include <gtest/gtest.h>
#include <iostream>
using namespace StoneRouting;
TEST(StoneExplore, Print)
{
    QMAITest::FTempDir Temp;
    for (int Variant = 0; Variant < 3; ++Variant) {
    StoneTest::FBrickLayout Layout; Layout.Width=512; Layout.Height=384; Layout.BrickWidth=128; Layout.CourseHeight=48; Layout.SeamWidth=3;
    if (Variant==1) Layout.bDarkSeams=false;
    if (Variant==2) Layout.bTransposed=true;
    const cv::Mat Albedo = StoneTest::MakeBrickAlbedo(Layout);
    const cv::Mat Height = StoneTest::MakeBrickHeight(Layout);
    const cv::Mat Normal = StoneTest::MakeNormalFromHeight(Height, 4.0);
    const Params P = StoneTest::LoadTestStoneParams(Temp.Path()/"data");
    const cv::Mat A = MakeAnalysisRgb(Albedo);
    const cv::Mat L = Luma(A);
    auto Cs = BuildSortedCandidates(L, []{});
    for (auto& C : Cs) std::cout << "cand pol " << C.polarity << " tr " << C.transpose << " score " << C.score << " blocks " << C.rects.size() << "\n";
    Candidate C = Cs.front();
    // Must come before the gate, which reads the merged map. merge() keeps the candidate's own
    // value for a key present in both.
    C.features.merge(AiEvidence(C, Height));
    for (auto& [k,v] : C.features) std::cout << k << "=" << v << "\n";
    auto Blocked = ApplyStoneGate(C.features, P);
    for (auto& b : Blocked) std::cout << "blocked " << b << "\n";
    Closure Cl = AnalysisClosure(A, C, P);
    std::cout << "closure passed " << Cl.passed << " cross " << Cl.cross_component_count << " unc " << Cl.uncovered_nonseam_pixels << " comps " << Cl.actual_components << " seam " << Cl.seam_pixels << "\n";
    for (double f : Cl.dominant_fractions) std::cout << f << " "; std::cout << "\n";
    for (auto& r : C.rects) std::cout << "[" << r.r0 << "," << r.r1 << "," << r.c0 << "," << r.c1 << "]"; std::cout << "\n";
    // A Fallback ends this variant only: its reason is printed and the loop goes on.
    try {
      Prepared Sh = PrepareShape(Albedo, Normal, Height, C, P, []{});
      std::cout << "ai_tilt " << Sh.ai_tilt << "\n";
      Reshaped R = SearchTilt(Sh, P, []{});
      for (auto& [k,v] : R.meta) std::cout << k << "=" << v << "\n";
    } catch (const Fallback& F) { std::cout << "fallback " << F.Reason << "\n"; }
    }
}
