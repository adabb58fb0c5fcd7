#pragma once
// Several real players of one small game at once, in batch mode on 127.0.0.1:
// a server and its clients, each with its own log, its role and the session's
// port in its environment ("ZARVO_TEST_NETWORK_ROLE", "ZARVO_TEST_NETWORK_PORT").
// Each player starts once what it waits for stands in another one's log, and
// the game's scripts end every player by themselves.
//
//   class MyRun : public NetworkGameTest
//   {
//       void Describe(NetworkGame& game) override { game.Script("Probe", kProbe); ... }
//   };
//   RunPlayers({{"server"}, {"client", "server", "OnServerInitialized"}});
//   EXPECT_TRUE(Contains(Log("client"), "..."));

#include "Tests/Networking/TestSupport/TestPeer.h"
#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/TestSupport/WaitFor.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The physics tests' small game (the demo's global managers, one level, the test's scripts) serves here too.
typedef PhysicsGame NetworkGame;

class NetworkGameTest : public ::testing::Test
{
protected:
    struct Role
    {
        std::string name;
        // Starts once this player's log holds the text (at once when empty).
        std::string afterPlayer;
        std::string afterText;
        // ... and this much later: each process's transport clock starts with
        // it, so players started apart have clocks that differ at least so much.
        int delayMilliseconds = 0;
    };

    virtual void Describe(NetworkGame& game) = 0;

    void SetUp() override
    {
        m_Player = PlacePlayer(m_Folder, "ZarvoPlayer");
        NetworkGame game;
        Describe(game);
        const std::string description = game.Write(m_Folder.Path());
        const int built = RunTool({ZARVO_DATA_BUILDER, "build", description, m_Folder / "ZarvoPlayer_Data"},
                                  m_Folder / "builder.txt");
        ASSERT_EQ(built, 0) << ReadFile(m_Folder / "builder.txt");
        WriteTextFile(m_Folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
        m_Port = UnusedPort();
        ASSERT_NE(m_Port, 0);
    }

    // Runs the players to their ends; fails when one did not start, ended badly or was killed.
    void RunPlayers(const std::vector<Role>& roles)
    {
        for (size_t i = 0; i < roles.size(); ++i)
        {
            bool earlier = roles[i].afterPlayer.empty();
            for (size_t j = 0; j < i; ++j)
                earlier = earlier || roles[j].name == roles[i].afterPlayer;
            ASSERT_TRUE(earlier) << roles[i].name << " waits for " << roles[i].afterPlayer << ", who starts later";
        }
        std::vector<std::unique_ptr<Running>> running;
        for (const Role& role : roles)
        {
            if (!role.afterPlayer.empty())
            {
                Running* other = nullptr;
                for (auto& candidate : running)
                    if (candidate->name == role.afterPlayer)
                        other = candidate.get();
                const bool ready = WaitFor(
                    [&] { return other->ended || Contains(ReadFile(LogPath(other->name)), role.afterText); },
                    std::chrono::seconds(kPlayerRunLimitSeconds));
                if (!ready || other->ended)
                {
                    for (auto& player : running)
                        player->thread.join();
                    FAIL() << role.name << " waited in vain for \"" << role.afterText << "\" of " << role.afterPlayer
                           << "\n" << ReadFile(LogPath(role.afterPlayer));
                }
            }
            if (role.delayMilliseconds > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(role.delayMilliseconds));
            running.push_back(std::make_unique<Running>());
            Running& player = *running.back();
            player.name = role.name;
            EnvironmentList environment = {
                {"ZARVO_TEST_NETWORK_ROLE", role.name},
                {"ZARVO_TEST_NETWORK_PORT", std::to_string(m_Port)},
                {"LSAN_OPTIONS", "suppressions=" + (m_Folder / "lsan.supp")},
                {"XDG_CONFIG_HOME", m_Folder / ("config-" + role.name)},
            };
            environment.insert(environment.end(), m_ExtraEnvironment.begin(), m_ExtraEnvironment.end());
            const std::vector<std::string> arguments = {"-batchmode", "-logfile", LogPath(role.name),
                                                        "-network-bind-ip", "127.0.0.1"};
            player.thread = std::thread([&player, this, environment, arguments] {
                player.run = RunPlayer(m_Player, arguments, environment);
                player.ended = true;
            });
        }
        for (auto& player : running)
            player->thread.join();
        for (auto& player : running)
            EXPECT_TRUE(player->run.exited && player->run.exitCode == 0)
                << player->name << " exit " << player->run.exitCode << " signal " << player->run.signalNumber << "\n"
                << player->run.err << ReadFile(LogPath(player->name));
    }

    // One of our service programs beside the players: they start once it
    // listens, and it must end by itself, cleanly, after them. Its run.
    PlayerRun RunPlayersBesideService(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::vector<Role>& roles)
    {
        std::atomic<bool> listening{false};
        PlayerRun service;
        std::thread thread([&] {
            service = RunPlayerUntil(program, arguments, {}, [&](const PlayerRun& run) {
                listening = listening || Contains(run.out, "listening on");
                return false;
            });
        });
        const bool started = WaitFor([&] { return listening.load(); });
        if (started)
            RunPlayers(roles);
        thread.join();
        EXPECT_TRUE(started) << service.out << service.err;
        EXPECT_TRUE(service.exited && service.exitCode == 0) << service.out << service.err;
        return service;
    }

    // A server, then one client once the server is up.
    void RunSession() { RunPlayers({{"server", "", ""}, {"client", "server", "OnServerInitialized"}}); }

    std::string LogPath(const std::string& name) { return m_Folder / (name + ".log"); }
    std::string Log(const std::string& name) { return ReadFile(LogPath(name)); }
    std::string ServerLog() { return Log("server"); }
    std::string ClientLog() { return Log("client"); }

    TempFolder m_Folder{"network-game"};
    std::string m_Player;
    unsigned short m_Port = 0;
    // More variables for every player (a service's port, say).
    EnvironmentList m_ExtraEnvironment;

private:
    struct Running
    {
        std::string name;
        std::thread thread;
        PlayerRun run;
        std::atomic<bool> ended{false};
    };
};
