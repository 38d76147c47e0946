// The live model as the front ends use it: start-up, commands, button rules and what the engine
// reports into the rows.

#include "app/app_model.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>

#include "core/config_file.h"
#include "net/thread_start.h"
#include "support/fast_timings.h"
#include "support/loopback_server.h"
#include "support/mapping_builder.h"
#include "support/recording_sink.h"
#include "support/silent_alert.h"
#include "support/temp_dir.h"
#include "support/trigger_fixture.h"
#include "support/wait_for.h"

namespace zk {
namespace {

using namespace test;

PortMapping mapping(const std::string& name, int listen_port, const char* auto_start) {
    PortMapping m = relay_mapping("TCP", name, listen_port, "127.0.0.1", 9);
    m.auto_start = auto_start;
    return m;
}

// Hands threads out as told: at once, never, or held until released.
class ThreadGate {
public:
    // run starts a real detached thread. fail refuses, so the model has to report that it got no
    // thread. hold queues the body and reports success, so a start stays "starting" until
    // release_held.
    enum class Mode { run, fail, hold };

    // The returned starter captures `this`, so the gate must outlive every model that uses it. The
    // fixture declares `gate` before `model`, which destroys the model first.
    ThreadStarter starter() {
        return [this](std::function<void()> body) {
            std::lock_guard guard(lock_);
            // The lock lets the test thread change the mode while model threads call the starter.
            // Returning false is the only way the model learns that no thread was had.
            if (mode_ == Mode::fail) return false;
            if (mode_ == Mode::hold) {
                // The body is kept unrun but the model is told it started, which is what leaves a
                // row in "starting".
                held_.push_back(std::move(body));
                return true;
            }
            // In run mode the real starter's result is passed through unchanged.
            return start_detached_thread(std::move(body));
        };
    }
    void set(Mode mode) {
        std::lock_guard guard(lock_);
        mode_ = mode;
    }
    // Bodies are moved out and the list is cleared afterwards. A second call, such as the
    // destructor's after a test's own, therefore starts nothing twice.
    void release_held() {
        std::lock_guard guard(lock_);
        for (auto& body : held_)
            ASSERT_TRUE(start_detached_thread(std::move(body)));
        held_.clear();
    }

private:
    std::mutex lock_;
    Mode mode_ = Mode::run;
    std::vector<std::function<void()>> held_;
};

// Every test gets a fresh temporary home. `model` is declared last, so it is destroyed first,
// while the sink, alert and gate it was given still exist.
class Model : public ::testing::Test {
protected:
    // Creates the log directory under the temporary home before any model is built on it.
    Model() { std::filesystem::create_directory(home.dir() + "log"); }
    // Runs before any member is destroyed, so a body still held starts while `model` still exists
    // rather than never running.
    ~Model() override { gate.release_held(); }

    // Writes config.xml with `mappings`, then starts the model on it.
    void start_with(const MappingTable& mappings) {
        // Default settings and an empty trigger table go with `mappings`; a result of 0 from
        // save_configuration means it wrote the file.
        AppSettings settings{};
        ASSERT_EQ(save_configuration(home.file("config.xml"), settings, mappings, {}), 0);
        start_model();
    }
    void start_model() {
        // The gate's starter replaces real thread creation, so tests decide whether a start gets a
        // thread, and fast_timings shortens the engine's waits.
        model = std::make_unique<AppModel>(home.dir(), sink, alert, fast_timings(), TriggerLimits{},
                                           gate.starter());
        model->start_up();
    }
    // What config.xml holds now, as a fresh program would read it.
    MappingTable saved_mappings() const {
        // Loads into a separate quiet sink, so load messages never reach `sink`, which several
        // tests expect to be empty.
        AppSettings settings{};
        MappingTable table;
        RecordingSink quiet;
        load_configuration(home.file("config.xml"), settings, table, quiet);
        return table;
    }
    // Column 2 of a row is its status: for {"three", "TCP", "stop", ...} it gives "stop". at()
    // throws for a row past the end.
    std::string status(int row) const { return model->snapshot().rows.at(row)[2]; }
    // Polls, because status changes come from engine threads after the command has returned.
    bool wait_status(int row, const char* wanted) {
        return wait_for([&] { return status(row) == wanted; });
    }

    TempDir home;
    RecordingSink sink;
    SilentAlert alert;
    ThreadGate gate;
    std::unique_ptr<AppModel> model;
};

TEST_F(Model, StartUpRunsTheAutomaticMappingsOnly) {
    start_with({mapping("a", free_port(), "Y"), mapping("b", free_port(), "Y"),
                mapping("c", free_port(), "N")});
    // Only the two "Y" mappings run. A successful start shows no message, which the empty sink
    // confirms.
    EXPECT_TRUE(wait_status(0, "running"));
    EXPECT_TRUE(wait_status(1, "running"));
    EXPECT_EQ(status(2), "stop");
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(Model, ButtonRulesFollowTheRowStatus) {
    PortMapping logged = mapping("logged", free_port(), "N");
    // A logging mapping with a log file is what makes tail_log offered. The plain running row has
    // no log, so it is not offered there.
    logged.enable_log = "1";
    logged.log_file = home.file("dump.log");
    start_with({mapping("plain", free_port(), "Y"), logged});
    ASSERT_TRUE(wait_status(0, "running"));
    const RowActions running = model->row_actions(0);
    EXPECT_TRUE(running.stop && !running.start && !running.edit && !running.remove);
    EXPECT_FALSE(running.tail_log);
    const RowActions stopped = model->row_actions(1);
    EXPECT_TRUE(!stopped.stop && stopped.start && stopped.edit && stopped.remove);
    EXPECT_TRUE(stopped.tail_log);
    // Row 2 does not exist, and every action is then false.
    EXPECT_FALSE(model->row_actions(2).start) << "no such row: nothing is offered";

    // A returned message means refusal: a running row can be neither edited nor deleted, but
    // stopping it is accepted at once.
    EXPECT_TRUE(model->edit_mapping(0, mapping("plain", 1, "N")).has_value());
    EXPECT_TRUE(model->delete_mapping(0).has_value());
    EXPECT_FALSE(model->stop_mapping(0).has_value());
    EXPECT_EQ(status(0), "stop");
    // Stopping drops the session count shown in the row back to "0".
    EXPECT_EQ(cell(model->snapshot().rows[0], ListColumn::sessions), "0");
    EXPECT_FALSE(model->delete_mapping(0).has_value()) << "a stopped mapping can go";
}

TEST_F(Model, CommandsKeepRowsAndRecordsInStep) {
    start_with({mapping("one", 1, "N"), mapping("two", 2, "N"), mapping("three", 3, "N")});
    // A name already in the table is refused with the message shown, and the table is left as it
    // was.
    EXPECT_EQ(model->add_mapping(mapping("two", 4, "N")).value_or(""),
              "port mapping name already exist, please reenter again!");
    // Names are compared case by case, so "Two" is accepted beside "two".
    EXPECT_FALSE(model->add_mapping(mapping("Two", 4, "N")).has_value());
    // Deleting index 1 removes "two" and leaves one, three, Two, so the edit that follows at index
    // 1 replaces "three" in place.
    EXPECT_FALSE(model->delete_mapping(1).has_value());
    PortMapping edited = mapping("three", 33, "Y");
    EXPECT_FALSE(model->edit_mapping(1, edited).has_value());
    const ModelSnapshot s = model->snapshot();
    ASSERT_EQ(s.mappings.size(), 3u);
    EXPECT_EQ(s.mappings[0].name.view(), "one");
    EXPECT_EQ(s.mappings[1], edited);
    EXPECT_EQ(s.rows[1],
              (ListRow{"three", "TCP", "stop", "0", "unlimited", "33", "127.0.0.1", "9", "Y"}));
    EXPECT_EQ(s.mappings[2].name.view(), "Two");
}

TEST_F(Model, EngineReportsReachTheRows) {
    // The mapping relays to this echo server, so a client connection through the mapping becomes
    // one counted session.
    LoopbackServer server("127.0.0.1", echo);
    const int port = free_port();
    PortMapping m = mapping("served", port, "Y");
    m.destination_port = std::to_string(server.port());
    start_with({m});
    ASSERT_TRUE(wait_status(0, "running"));
    const int fd = connect_to("127.0.0.1", port);
    EXPECT_TRUE(
        wait_for([&] { return cell(model->snapshot().rows[0], ListColumn::sessions) == "1"; }));
    EXPECT_EQ(model->sessions().size(), 1u);
    ::close(fd);
    // Closing the client ends the session, and the engine's report brings the count back to "0".
    EXPECT_TRUE(
        wait_for([&] { return cell(model->snapshot().rows[0], ListColumn::sessions) == "0"; }));
}

TEST_F(Model, StartFailureIsShownAndTheRowStaysStopped) {
    // Port 0 lets the kernel pick a free port. Listening on it makes that port taken, so the
    // mapping's own listen fails.
    const int taken = bind_socket(SOCK_STREAM, "0.0.0.0", 0);
    ::listen(taken, 1);
    start_with({mapping("clash", local_port(taken), "N")});
    // The command is accepted; the listen failure arrives later through the sink, titled "ERROR!",
    // and the row falls back to "stop".
    EXPECT_FALSE(model->start_mapping(0).has_value());
    ASSERT_TRUE(wait_for([&] { return !sink.messages().empty(); }));
    EXPECT_EQ(sink.messages()[0],
              "listen on port " + std::to_string(local_port(taken)) + " error!");
    EXPECT_EQ(sink.titles()[0], "ERROR!");
    EXPECT_TRUE(wait_status(0, "stop"));
    ::close(taken);
}

// A start that gets no thread used to report through the model's own events while the model
// held its lock: the command never returned and every later one hung.
TEST_F(Model, StartWithoutAThreadIsRefusedAndTheModelGoesOn) {
    const int port = free_port();
    start_with({mapping("a", port, "N")});
    // With no thread, the refusal comes back as the command's own message, naming the mapping and
    // its port.
    gate.set(ThreadGate::Mode::fail);
    EXPECT_EQ(model->start_mapping(0).value_or("(started)"),
              "cannot start port mapping[a]: no thread for port " + std::to_string(port) + "!");
    // The refused start leaves the row stopped and startable. The start by name that follows shows
    // the model still answers commands.
    EXPECT_EQ(status(0), "stop");
    EXPECT_TRUE(model->row_actions(0).start);

    gate.set(ThreadGate::Mode::run);
    EXPECT_FALSE(model->start_mapping_named("a").has_value());
    EXPECT_TRUE(wait_status(0, "running"));
}

TEST_F(Model, AutomaticStartWithoutAThreadIsShown) {
    gate.set(ThreadGate::Mode::fail);
    const int port = free_port();
    start_with({mapping("auto", port, "Y")});
    // The message is already in the sink when start_up returns, with no wait needed. A zero-second
    // wait_for_starts succeeds because no start is left pending.
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"cannot start port mapping[auto]: no "
                                                        "thread for port " +
                                                        std::to_string(port) + "!"});
    EXPECT_TRUE(model->wait_for_starts(std::chrono::seconds(0)));
    EXPECT_EQ(status(0), "stop");
}

// Between the start and the listener's report the row shows "starting": a second start then
// would make a second copy on the same port.
TEST_F(Model, StartingRowRefusesASecondStart) {
    start_with({mapping("slow", free_port(), "N")});
    // Held threads keep the start pending, so the row reads "starting" and a 50 ms wait_for_starts
    // runs out.
    gate.set(ThreadGate::Mode::hold);
    EXPECT_FALSE(model->start_mapping(0).has_value());
    EXPECT_EQ(status(0), "starting");
    EXPECT_FALSE(model->wait_for_starts(std::chrono::milliseconds(50)));
    const RowActions actions = model->row_actions(0);
    // A starting row offers only stop. Start, edit and remove are refused, whether asked by index
    // or by name.
    EXPECT_TRUE(!actions.start && actions.stop && !actions.edit && !actions.remove);
    EXPECT_EQ(model->start_mapping(0).value_or(""), "the port mapping is running already");
    EXPECT_EQ(model->start_mapping_named("slow").value_or(""),
              "the port mapping is running already");
    EXPECT_EQ(model->delete_mapping_named("slow").value_or(""),
              "stop the port mapping before deleting it");

    gate.set(ThreadGate::Mode::run);
    // Once released, the held listener reports, the pending start completes within the 20-second
    // wait, and the row reads "running".
    gate.release_held();
    EXPECT_TRUE(model->wait_for_starts(std::chrono::seconds(20)));
    EXPECT_EQ(status(0), "running");
}

// The counter is atomic because rows_changed is also called from engine threads.
class CountingObserver : public ModelObserver {
public:
    void rows_changed() override { ++calls; }
    std::atomic<int> calls{0};
};

// Settings go through one command that saves them; front ends hear of every row change.
TEST_F(Model, SettingsCommandAndObserver) {
    CountingObserver observer;
    write_file(home.file("config.xml"), "<mappings ></mappings>");
    // This uses the constructor without a thread starter, so starts here get real threads. The
    // observer is set before start_up, so start-up changes are counted as well.
    model = std::make_unique<AppModel>(home.dir(), sink, alert, fast_timings());
    model->set_observer(&observer);
    model->start_up();
    AppSettings changed = model->settings();
    changed.user_name = "admin";
    changed.voice_notify = "0";
    // No message means accepted. The new settings are both held by the model and written to
    // config.xml, which the reload confirms.
    ASSERT_FALSE(model->change_settings(changed).has_value());
    EXPECT_EQ(model->settings(), changed);
    AppSettings saved{};
    MappingTable table;
    load_configuration(home.file("config.xml"), saved, table, sink);
    EXPECT_EQ(saved, changed);

    const int before = observer.calls.load();
    ASSERT_FALSE(model->add_mapping(mapping("seen", free_port(), "N")).has_value());
    EXPECT_GT(observer.calls.load(), before);
    const int added = observer.calls.load();
    ASSERT_FALSE(model->start_mapping(0).has_value());
    EXPECT_TRUE(wait_status(0, "running"));
    // At least two more calls are expected: one for the start command and one for the listener's
    // later report.
    EXPECT_TRUE(wait_for([&] { return observer.calls.load() >= added + 2; }))
        << "the start and the listener's report";
    // The observer is a local of the test body while the model is a fixture member, so the model
    // has to go first.
    model.reset();  // engine threads end before the observer goes
}

// A hand-edited file can hold ports the editors refuse: a start that would listen on a port the
// kernel picks, or on none, is refused instead of reported as running.
TEST_F(Model, StartOnNoRealPortIsRefused) {
    struct Case {
        const char* label;
        const char* type;
        const char* port;
        const char* end;
        const char* message;
    };
    // Type "0" is a single port and type "1" a range named as start-end, such as 8000-7999. An
    // empty type, a port that is not a number, 0, or a port above 65535 is refused, as is a range
    // ending below its start.
    const Case cases[] = {
        {"text", "0", "abc", "0", "listen on port abc error!"},
        {"zero", "0", "0", "0", "listen on port 0 error!"},
        {"beyond the last port", "0", "65536", "0", "listen on port 65536 error!"},
        {"no port type", "", "8000", "", "listen on port 8000 error!"},
        {"range ending below its start", "1", "8000", "7999", "listen on port 8000-7999 error!"},
        {"range past the last port", "1", "65535", "65536", "listen on port 65535-65536 error!"},
    };
    MappingTable table;
    for (const Case& c : cases) {
        // Port 1 is only a placeholder, overwritten by the case's own port fields just below.
        PortMapping m = mapping(c.label, 1, "N");
        m.listen_port_type = c.type;
        m.listen_port = c.port;
        m.listen_port_end = c.end;
        table.push_back(m);
    }
    start_with(table);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // "(started)" makes an accepted start fail the comparison with a readable value instead of
        // an empty one.
        EXPECT_EQ(model->start_mapping(static_cast<int>(i)).value_or("(started)"), cases[i].message)
            << cases[i].label;
        EXPECT_EQ(status(static_cast<int>(i)), "stop") << cases[i].label;
    }
}

// A front end's change is in config.xml when the command returns: a kill loses nothing.
TEST_F(Model, EveryChangeIsWrittenAtOnce) {
    start_with({mapping("one", 1, "N")});
    // The ampersand and quotes check that the name survives the round trip through the file
    // unchanged.
    ASSERT_FALSE(model->add_mapping(mapping("a&b \"q\"", 2, "N")).has_value());
    EXPECT_EQ(saved_mappings(), model->snapshot().mappings);
    ASSERT_FALSE(model->edit_mapping_named("one", mapping("one", 11, "Y")).has_value());
    EXPECT_EQ(saved_mappings(), model->snapshot().mappings);
    // Deleting index 0 removes "one", leaving only the oddly named mapping in both the model and
    // the file.
    ASSERT_FALSE(model->delete_mapping(0).has_value());
    ASSERT_EQ(saved_mappings().size(), 1u);
    EXPECT_EQ(saved_mappings()[0].name.view(), "a&b \"q\"");

    // Refused commands write nothing.
    std::filesystem::remove(home.file("config.xml"));
    EXPECT_TRUE(model->add_mapping(mapping("a&b \"q\"", 3, "N")).has_value());
    EXPECT_FALSE(std::filesystem::exists(home.file("config.xml")));
}

TEST_F(Model, ChangeAfterAFaultyLoadKeepsTheFaultyFile) {
    // The mapping holds only a name, so the load finds it faulty.
    write_file(home.file("config.xml"), "<mappings><mapping name=\"x\" /></mappings>");
    start_model();
    // The first change writes the faulty file aside as config.xml.invalid before saving. Entry "x"
    // is not carried over: the new file holds the one added mapping.
    ASSERT_FALSE(model->add_mapping(mapping("new", 2, "N")).has_value());
    EXPECT_EQ(read_file(home.file("config.xml.invalid")),
              "<mappings><mapping name=\"x\" /></mappings>");
    ASSERT_EQ(saved_mappings().size(), 1u);
}

// A faulty triggering entry means the trigger table is not what the user wrote: none starts,
// not even an automatic one read before the fault.
TEST_F(Model, FaultyTriggeringEntryStartsNoTrigger) {
    const std::string good =
        "<triggering name=\"t\" auto_start=\"Y\" protocol=\"TCP\" trigger_address=\"127.0.0.1\" "
        "trigger_port=\"9\" trigger_port_end=\"9\" frequence=\"1000\" ></triggering>";
    const std::string bad = "<triggering name=\"u\" auto_start=\"Y\" ></triggering>";
    // Both passes share one fixture. model.reset ends the first model before start_model reads the
    // rewritten file.
    for (const bool faulty : {false, true}) {
        SCOPED_TRACE(faulty ? "with a faulty entry" : "all entries whole");
        write_file(home.file("config.xml"),
                   "<mappings >" + good + (faulty ? bad : "") + "</mappings>");
        start_model();
        const auto triggers = model->snapshot().triggers;
        ASSERT_EQ(triggers.size(), 1u);
        // The faulty entry is left out of the table, yet the whole entry "t" stays stopped
        // although it is automatic.
        EXPECT_EQ(triggers[0].status.view(), faulty ? "stop" : "running");
        model.reset();
    }
}

class Triggers : public Model {
protected:
    // Saves no mappings, only `triggers`, then starts the model on that file.
    void start_with_triggers(const TriggerTable& triggers) {
        ASSERT_EQ(save_configuration(home.file("config.xml"), AppSettings{}, {}, triggers), 0);
        start_model();
    }
    TriggerTable saved_triggers() const {
        TriggerTable table;
        RecordingSink quiet;
        load_triggers(home.file("config.xml"), table, quiet);
        return table;
    }
    // "(none)" tells a missing entry apart from a stopped one.
    std::string trigger_status(std::string_view name) const {
        for (const PortTrigger& t : model->triggers()) {
            if (t.name == name) return t.status.str();
        }
        return "(none)";
    }
};

// A refused trigger command changes neither the table nor config.xml.
TEST_F(Triggers, RefusedCommandsChangeNothing) {
    UdpReceiver receiver;
    start_with_triggers({loopback_trigger("a", 6000), loopback_trigger("b", 6001),
                         loopback_trigger("run", receiver.port())});
    // One empty datagram at the receiver proves "run" is running, so the running-entry cases below
    // test a real running state.
    ASSERT_FALSE(model->start_trigger("run").has_value());
    ASSERT_TRUE(receiver.empty_datagrams(1, std::chrono::seconds(10)) == 1)
        << "the running entry runs";

    struct Case {
        const char* label;
        std::function<std::optional<std::string>()> command;
        const char* message;
    };
    PortTrigger no_protocol = loopback_trigger("new", 7000);
    no_protocol.protocol = "";
    PortTrigger no_pause = loopback_trigger("new", 7000);
    // A period of "0" is refused; the message sets the least as 1000 ms.
    no_pause.frequence = "0";
    const Case cases[] = {
        {"add without a name", [&] { return model->add_trigger(loopback_trigger("", 7000)); },
         "invalid trigger name, please reenter again!"},
        {"add a taken name", [&] { return model->add_trigger(loopback_trigger("a", 7000)); },
         "port trigger name already exists, please reenter again!"},
        {"add without a protocol", [&] { return model->add_trigger(no_protocol); },
         "invalid trigger protocol, please choose TCP, UDP or both!"},
        {"add without a pause", [&] { return model->add_trigger(no_pause); },
         "the trigger period must be at least 1000 ms, please reenter again!"},
        {"edit a missing entry",
         [&] { return model->edit_trigger("zz", loopback_trigger("zz", 7000)); },
         "no such port trigger"},
        {"edit renamed onto another entry",
         [&] { return model->edit_trigger("b", loopback_trigger("a", 6001)); },
         "port trigger name already exists, please reenter again!"},
        {"edit a running entry",
         [&] { return model->edit_trigger("run", loopback_trigger("run", 7000)); },
         "stop the port trigger before editing it"},
        {"delete a running entry", [&] { return model->delete_trigger("run"); },
         "stop the port trigger before deleting it"},
        {"delete a missing entry", [&] { return model->delete_trigger("zz"); },
         "no such port trigger"},
        {"start a running entry", [&] { return model->start_trigger("run"); },
         "the port trigger is running already"},
    };
    // The file and table are taken once, so every refused case is checked against the same
    // starting state.
    const std::string file = read_file(home.file("config.xml"));
    const TriggerTable before = model->triggers();
    for (const Case& c : cases) {
        EXPECT_EQ(c.command().value_or("(accepted)"), c.message) << c.label;
        EXPECT_EQ(model->triggers(), before) << c.label;
        EXPECT_EQ(read_file(home.file("config.xml")), file) << c.label;
    }
}

// Accepted trigger commands are in config.xml at once and a new program reads them back.
TEST_F(Triggers, CommandsReachConfigAndSurviveAReload) {
    start_with_triggers({loopback_trigger("a", 6000), loopback_trigger("b", 6001)});
    PortTrigger added = loopback_trigger("x", 7000);
    // The model sets the status itself, and a new entry shows "stop".
    added.status = "running";  // a caller's status is not taken over
    ASSERT_FALSE(model->add_trigger(added).has_value());
    EXPECT_EQ(trigger_status("x"), "stop");
    PortTrigger renamed = loopback_trigger("y", 7001);
    renamed.protocol = "TCP,UDP";
    renamed.trigger_port_end = "7003";
    renamed.frequence = "2500";
    ASSERT_FALSE(model->edit_trigger("x", renamed).has_value());
    ASSERT_FALSE(model->edit_trigger("b", loopback_trigger("b", 6005)).has_value())
        << "keeping its name";
    ASSERT_FALSE(model->delete_trigger("a").has_value());

    // Editing keeps the entry's place, so "y" stays where "x" was, and deleting "a" leaves b, then
    // y.
    const TriggerTable expected = {loopback_trigger("b", 6005), renamed};
    EXPECT_EQ(model->triggers(), expected);
    EXPECT_EQ(saved_triggers(), expected);
    // A fresh model on the same home reads the same table back, which shows the saves were
    // complete.
    model.reset();
    start_model();
    EXPECT_EQ(model->triggers(), expected);
}

// Start shows "running" at once; the stop shows "stop" once the threads have ended, and the
// observer hears of that late change too, so a window refreshes without a click.
TEST_F(Triggers, StatusFollowsStartAndStop) {
    CountingObserver observer;
    UdpReceiver receiver;
    start_with_triggers({loopback_trigger("t", receiver.port())});
    // Set after start_up, so only the start and stop changes are counted.
    model->set_observer(&observer);
    EXPECT_EQ(trigger_status("t"), "stop");

    int calls = observer.calls.load();
    ASSERT_FALSE(model->start_trigger("t").has_value());
    EXPECT_EQ(trigger_status("t"), "running");
    EXPECT_GT(observer.calls.load(), calls) << "the start";
    EXPECT_TRUE(receiver.empty_datagrams(1, std::chrono::seconds(10)) == 1);

    ASSERT_FALSE(model->stop_trigger("t").has_value());
    // Sampled after stop_trigger returns, so the rise can only come from the threads' late report
    // that they have ended.
    calls = observer.calls.load();
    EXPECT_TRUE(wait_for([&] { return trigger_status("t") == "stop"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(wait_for([&] { return observer.calls.load() > calls; }))
        << "the threads' late report";
    // Delete is accepted once the status reads "stop".
    EXPECT_FALSE(model->delete_trigger("t").has_value()) << "a stopped entry may go";
    model.reset();  // trigger threads end before the observer goes
}

}  // namespace
}  // namespace zk
