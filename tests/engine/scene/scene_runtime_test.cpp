// Lifecycle order, activation, deferred destruction, scene loads, survivors and copies.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scene/scene_runtime.h"
#include "tests/support/capture_log.h"

namespace {

using platform::FramePhase;

// Records every lifecycle step as "<tag>.<Step>".
class Recorder : public platform::Cloneable<Recorder> {
public:
    // The log is not owned and must outlive the component, since OnDestroy still writes to it.
    explicit Recorder(std::vector<std::string>* log, std::string tag)
            : log_(log), tag_(std::move(tag)) {}

    platform::GameObject* buddy = nullptr;  // a reference that copies must remap
    bool throwInUpdate = false;

protected:
    void Awake() override { Note("Awake"); }
    void OnEnable() override { Note("OnEnable"); }
    void Start() override { Note("Start"); }
    void Update() override {
        Note("Update");
        // Thrown after the note, so the log shows that the step was reached.
        if (throwInUpdate) throw std::runtime_error("boom");
    }
    void LateUpdate() override { Note("LateUpdate"); }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override { Note("OnDestroy"); }
    void OnCloned(const platform::CloneMap& map) override {
        // Remap gives the counterpart for an object inside the copied tree and returns an outside
        // object unchanged.
        buddy = map.Remap(buddy);
        // Copies write to the same log as their source, so the added mark tells them apart: "r"
        // becomes "r'".
        tag_ += "'";
    }

private:
    void Note(const char* step) { log_->push_back(tag_ + "." + step); }
    std::vector<std::string>* log_;
    std::string tag_;
};

// A component without a clone hook.
class Unclonable : public platform::Component {};

class SceneRuntimeTest : public ::testing::Test {
protected:
    // Runs the phases in frame order. AFTER_RENDER matters most here: deferred destruction and
    // deferred scene loads happen in it, so a test that runs single phases can look at the state
    // before and after.
    void Frame() {
        for (auto phase : {FramePhase::FIXED_UPDATE, FramePhase::UPDATE, FramePhase::LATE_UPDATE,
                     FramePhase::RENDER, FramePhase::END_OF_FRAME, FramePhase::AFTER_RENDER}) {
            scene.RunPhase(phase);
        }
    }
    // Empties the log as it returns it, so each expectation lists only the steps since the
    // previous call. It is also called alone to drop steps a test does not care about.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    // Declared before the scene and so destroyed after it, which keeps the log valid for steps
    // recorded while the scene is torn down.
    std::vector<std::string> log;
    engine::scene::SceneRuntime scene;
};

using Steps = std::vector<std::string>;

TEST_F(SceneRuntimeTest, AwakeAndEnableAtOnceStartBeforeFirstUpdate) {
    auto& go = scene.CreateObject("go");
    go.AddComponent<Recorder>(&log, "a");
    // Both steps ran inside AddComponent, before any phase. Start waits for the first frame and is
    // missing from the second.
    EXPECT_EQ(Take(), (Steps{"a.Awake", "a.OnEnable"}));
    Frame();
    EXPECT_EQ(Take(), (Steps{"a.Start", "a.Update", "a.LateUpdate"}));
    Frame();
    EXPECT_EQ(Take(), (Steps{"a.Update", "a.LateUpdate"}));
}

TEST_F(SceneRuntimeTest, InactiveObjectsWakeOnActivationAndToggleEnable) {
    auto& parent = scene.CreateObject("parent");
    auto& child = scene.CreateObject("child", &parent.transform());
    parent.SetActive(false);
    EXPECT_FALSE(child.activeInHierarchy());
    // The child's own flag stays true; only the state combined with its parents' is false.
    EXPECT_TRUE(child.activeSelf());
    auto& rec = child.AddComponent<Recorder>(&log, "c");
    Frame();
    EXPECT_TRUE(Take().empty());  // no Awake while inactive in the hierarchy

    parent.SetActive(true);
    EXPECT_EQ(Take(), (Steps{"c.Awake", "c.OnEnable"}));
    parent.SetActive(false);
    EXPECT_EQ(Take(), (Steps{"c.OnDisable"}));
    parent.SetActive(true);
    EXPECT_EQ(Take(), (Steps{"c.OnEnable"}));  // Awake only once

    rec.SetEnabled(false);
    EXPECT_EQ(Take(), (Steps{"c.OnDisable"}));
    EXPECT_FALSE(rec.isActiveAndEnabled());
    Frame();
    EXPECT_TRUE(Take().empty());  // a disabled component is neither started nor updated
    rec.SetEnabled(true);
    Frame();
    // Start comes only now: until this point no frame had run while the component was both active
    // and enabled.
    EXPECT_EQ(Take(), (Steps{"c.OnEnable", "c.Start", "c.Update", "c.LateUpdate"}));

    // Reparenting under an inactive object deactivates.
    auto& off = scene.CreateObject("off");
    off.SetActive(false);
    child.transform().SetParent(&off.transform());
    EXPECT_EQ(Take(), (Steps{"c.OnDisable"}));
}

TEST_F(SceneRuntimeTest, DestructionWaitsForTheEndOfTheFrameAndCancelsTheToken) {
    auto& parent = scene.CreateObject("parent");
    auto& child = scene.CreateObject("child", &parent.transform());
    parent.AddComponent<Recorder>(&log, "p");
    child.AddComponent<Recorder>(&log, "c");
    Frame();
    Take();
    // Taken while the child is alive, so the test can still ask it after the child is gone. The
    // callback writes to the shared log to fix its place among the lifecycle steps.
    platform::CancellationToken token = child.cancellationToken();
    token.OnCancel([&] { log.push_back("c.cancelled"); });

    // Marks the whole subtree as destroyed at once, but cancels no token and calls no OnDisable
    // yet.
    scene.Destroy(parent);
    EXPECT_TRUE(child.isDestroyed());
    EXPECT_FALSE(token.IsCancelled());
    scene.RunPhase(FramePhase::UPDATE);
    scene.RunPhase(FramePhase::LATE_UPDATE);
    EXPECT_TRUE(Take().empty());                   // no more updates once destroyed
    EXPECT_EQ(scene.FindObject("child"), &child);  // still there during the frame
    scene.RunPhase(FramePhase::AFTER_RENDER);
    EXPECT_TRUE(token.IsCancelled());
    // The token is cancelled before the object's OnDestroy runs.
    EXPECT_EQ(Take(),
            (Steps{"p.OnDisable", "c.OnDisable", "p.OnDestroy", "c.cancelled", "c.OnDestroy"}));
    EXPECT_EQ(scene.objectCount(), 0u);
    EXPECT_EQ(scene.FindObject("child"), nullptr);
}

TEST_F(SceneRuntimeTest, DestroyingOneComponentKeepsTheObject) {
    auto& go = scene.CreateObject("go");
    auto& a = go.AddComponent<Recorder>(&log, "a");
    go.AddComponent<Recorder>(&log, "b");
    Frame();
    Take();
    scene.Destroy(a);
    // The first Recorder on the object is already marked, so the lookup has to pass over it.
    EXPECT_EQ(go.GetComponent<Recorder>()->isDestroyed(), false);  // b is found, not a
    Frame();
    // No "a.Update": a marked component gets no more updates. Its OnDisable and OnDestroy follow
    // b's LateUpdate because they wait for the end of the frame.
    EXPECT_EQ(Take(), (Steps{"b.Update", "b.LateUpdate", "a.OnDisable", "a.OnDestroy"}));
    EXPECT_EQ(go.componentCount(), 1u);
}

TEST_F(SceneRuntimeTest, SingleLoadReplacesTheScreenButKeepsSurvivors) {
    int builtB = 0;
    scene.RegisterScene("Scenes/A", [&](platform::SceneManager& s) {
        s.CreateObject("fromA").AddComponent<Recorder>(&log, "A");
        auto& keeper = s.CreateObject("keeper");
        keeper.AddComponent<Recorder>(&log, "K");
        s.DontDestroyOnLoad(keeper);
        // Templates are not survivors: this one must vanish with scene A, which the count of root
        // objects checks.
        s.CreateTemplate("templateA");
    });
    scene.RegisterScene("Scenes/B", [&](platform::SceneManager& s) {
        ++builtB;
        s.CreateObject("fromB");
    });
    std::vector<std::string> loaded;
    scene.sceneLoaded().AddListener([&](const std::string& path) { loaded.push_back(path); });

    ASSERT_TRUE(scene.LoadSceneNow("Scenes/A").ok());
    EXPECT_EQ(scene.activeScene(), "Scenes/A");
    Frame();
    Take();

    scene.LoadScene("B");  // by short name, deferred to the end of the frame
    // The request has only been noted. Scene B's builder has not run, and the old objects live on
    // through the update.
    EXPECT_EQ(builtB, 0);
    scene.RunPhase(FramePhase::UPDATE);
    EXPECT_NE(scene.FindObject("fromA"), nullptr);
    scene.RunPhase(FramePhase::AFTER_RENDER);
    EXPECT_EQ(builtB, 1);
    EXPECT_EQ(scene.activeScene(), "Scenes/B");
    EXPECT_EQ(scene.FindObject("fromA"), nullptr);
    EXPECT_NE(scene.FindObject("keeper"), nullptr);
    EXPECT_NE(scene.FindObject("fromB"), nullptr);
    EXPECT_EQ(scene.rootObjects().size(), 2u);  // keeper and fromB; the template went too
    Steps steps = Take();
    // No LateUpdate appears because only two phases were run. The keeper has neither OnDisable nor
    // OnDestroy, so it crossed the load without being switched off.
    EXPECT_EQ(steps, (Steps{"A.Update", "K.Update", "A.OnDisable", "A.OnDestroy"}));
    // Listeners get the full registered path, even though B was asked for by its short name.
    EXPECT_EQ(loaded, (Steps{"Scenes/A", "Scenes/B"}));

    // An unknown name fails in two ways: the deferred call throws at once, before anything is
    // scheduled, and the immediate one returns a failed status.
    EXPECT_THROW(scene.LoadScene("Nowhere"), std::invalid_argument);
    EXPECT_FALSE(scene.LoadSceneNow("Nowhere").ok());
}

TEST_F(SceneRuntimeTest, AdditiveLoadKeepsWhatIsThere) {
    scene.RegisterScene("Scenes/Overlay", [](platform::SceneManager& s) { s.CreateObject("hud"); });
    scene.CreateObject("world");
    scene.LoadScene("Overlay", platform::LoadSceneMode::ADDITIVE);
    // The load is deferred here too, so a frame has to pass before the overlay exists.
    Frame();
    EXPECT_NE(scene.FindObject("world"), nullptr);
    EXPECT_NE(scene.FindObject("hud"), nullptr);
}

TEST_F(SceneRuntimeTest, InstantiateCopiesTreeComponentsAndRemapsReferences) {
    testsupport::ScopedLogCapture capture;
    auto& prefab = scene.CreateTemplate("Button");
    auto& label = scene.CreateObject("Label", &prefab.transform());
    auto& outside = scene.CreateObject("Outside");
    auto& rec = prefab.AddComponent<Recorder>(&log, "r");
    // One reference points inside the template's tree and the other outside it, to cover both
    // results of remapping.
    rec.buddy = &label;
    auto& labelRec = label.AddComponent<Recorder>(&log, "l");
    labelRec.buddy = &outside;
    prefab.AddComponent<Unclonable>();
    label.transform().SetLocalPosition({1, 2, 3});
    EXPECT_FALSE(label.activeInHierarchy());
    EXPECT_TRUE(Take().empty());  // template components never wake

    auto& parent = scene.CreateObject("Parent");
    parent.transform().SetPosition({10, 0, 0});
    auto& copy = scene.Instantiate(prefab, &parent.transform());
    // Instantiate wakes the copy before it returns, parent first, with Awake and OnEnable together
    // for each component. The marked tags show that OnCloned had run before Awake.
    EXPECT_EQ(Take(), (Steps{"r'.Awake", "r'.OnEnable", "l'.Awake", "l'.OnEnable"}));
    EXPECT_FALSE(copy.isTemplate());
    EXPECT_EQ(copy.name(), "Button");
    EXPECT_EQ(copy.transform().parent(), &parent.transform());
    auto* copiedLabel = copy.Find("Label");
    ASSERT_NE(copiedLabel, nullptr);
    EXPECT_NE(copiedLabel, &label);
    // The label keeps its local x of 1 under a copy standing at x = 10, which makes 11.
    EXPECT_NEAR(copiedLabel->transform().position().x, 11.0f, 1e-5f);
    auto* copiedRec = copy.GetComponent<Recorder>();
    ASSERT_NE(copiedRec, nullptr);
    EXPECT_NE(copiedRec, &rec);
    EXPECT_EQ(copiedRec->buddy, copiedLabel);                           // inside: remapped
    EXPECT_EQ(copiedLabel->GetComponent<Recorder>()->buddy, &outside);  // outside: kept
    // A component without a clone hook is left out of the copy and a message is logged; the rest
    // of the copy is still made.
    EXPECT_EQ(copy.GetComponent<Unclonable>(), nullptr);
    EXPECT_TRUE(capture.sink().Contains("has no clone hook"));

    // The copy lives on its own: destroying it leaves the template.
    scene.Destroy(copy);
    // Destruction is deferred, so the frame is needed before the copy is really gone.
    Frame();
    Take();
    EXPECT_NE(prefab.Find("Label"), nullptr);
    auto& second = scene.Instantiate(prefab);
    EXPECT_EQ(second.transform().parent(), nullptr);
}

TEST_F(SceneRuntimeTest, ThrowingStepIsLoggedAndTheFrameCarriesOn) {
    testsupport::ScopedLogCapture capture;
    auto& go = scene.CreateObject("Thrower");
    go.AddComponent<Recorder>(&log, "t").throwInUpdate = true;
    scene.CreateObject("Other").AddComponent<Recorder>(&log, "o");
    Frame();
    EXPECT_EQ(Take(),
            (Steps{"t.Awake", "t.OnEnable", "o.Awake", "o.OnEnable", "t.Start", "o.Start",
                    "t.Update", "o.Update", "t.LateUpdate", "o.LateUpdate"}));
    EXPECT_TRUE(capture.sink().Contains("'Thrower' failed: boom"));
}

// Misbehaves while being destroyed: adopts a child, runs away from its parent.
class Rebel : public platform::Component {
public:
    platform::Transform* refuge = nullptr;
    // Points at a counter in the test, because the component no longer exists when the result is
    // checked.
    int* refusals = nullptr;

protected:
    void OnDestroy() override {
        // Each attempt has its own try block, so the first refusal does not keep the second from
        // being made.
        try {
            gameObject().sceneManager().CreateObject("orphan", &transform());
        } catch (const std::invalid_argument&) {
            ++*refusals;
        }
        try {
            transform().SetParent(refuge);
        } catch (const std::invalid_argument&) {
            ++*refusals;
        }
    }
};

TEST_F(SceneRuntimeTest, ObjectsBeingDestroyedCannotAdoptOrLeave) {
    auto& parent = scene.CreateObject("parent");
    auto& refuge = scene.CreateObject("refuge");
    auto& rebel = scene.CreateObject("rebel", &parent.transform()).AddComponent<Rebel>();
    int refusals = 0;
    rebel.refuge = &refuge.transform();
    rebel.refusals = &refusals;
    scene.Destroy(parent);
    scene.RunPhase(FramePhase::AFTER_RENDER);
    // One refusal for the new child and one for the change of parent. Had either gone through, an
    // object would have been tied to a dying tree or have slipped out of it.
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(scene.rootObjects().size(), 1u);  // only the refuge is left
    EXPECT_EQ(refuge.transform().childCount(), 0u);
    EXPECT_EQ(scene.objectCount(), 1u);
}

// Tries to replace the scene from inside its own update.
class EagerLoader : public platform::Component {
public:
    engine::scene::SceneRuntime* runtime = nullptr;
    // Starts false, so true at the end proves both that Update ran and that the load was turned
    // down.
    bool refused = false;

protected:
    void Update() override { refused = !runtime->LoadSceneNow("Scenes/Other").ok(); }
};

TEST_F(SceneRuntimeTest, ImmediateLoadIsRefusedInsideAPhase) {
    // Registered on purpose: an unknown name would fail as well, and the refusal must come from
    // being inside a phase.
    scene.RegisterScene("Scenes/Other", [](platform::SceneManager&) {});
    auto& loader = scene.CreateObject("loader").AddComponent<EagerLoader>();
    loader.runtime = &scene;
    Frame();
    EXPECT_TRUE(loader.refused);
    EXPECT_NE(scene.FindObject("loader"), nullptr);
}

// A component that deactivates its own object while being enabled.
class SelfDisabler : public platform::Component {
protected:
    // Reenters SetActive while the outer activation is still going through the object's
    // components.
    void OnEnable() override { gameObject().SetActive(false); }
};

TEST_F(SceneRuntimeTest, ReentrantActivationSettles) {
    auto& go = scene.CreateObject("go");
    go.SetActive(false);
    go.AddComponent<SelfDisabler>();
    // Added after the self-disabling component and while the object is inactive, so nothing has
    // woken yet and the recorder's turn would come second.
    auto& rec = go.AddComponent<Recorder>(&log, "r");
    go.SetActive(true);
    EXPECT_FALSE(go.activeSelf());
    EXPECT_FALSE(go.activeInHierarchy());
    EXPECT_FALSE(rec.isActiveAndEnabled());
    Frame();
    // The log has not been emptied before, so this covers the activation too: the recorder got
    // neither Awake nor OnEnable, as the object was inactive again before its turn.
    EXPECT_TRUE(Take().empty());
}

}  // namespace
