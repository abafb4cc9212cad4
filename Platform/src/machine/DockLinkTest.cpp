// Docks of a machine kept on disk: their list, the wire, and a program's
// device reaching a server over the socket.
#include "Platform/DockLink.h"
#include "Platform/Files.h"
#include "Platform/Kernel.h"
#include "Platform/Machine.h"
#include "Platform/MachineFile.h"
#include "Platform/SetupApi.h"
#include "Platform/Usb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using Platform::DockEntry;
using Platform::MachineFileError;
using testing::HasSubstr;
namespace Wire = Platform::DockWire;

// Parses text and returns the MachineFileError message, which starts with the given file name and
// the line, as in "docks.txt:3: ...". It returns "accepted" when the text parses.
std::string FailureOf(std::string_view text) {
    try {
        Platform::ParseDocksText(text, "docks.txt");
    } catch (const MachineFileError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(DockList, RoundTripsAndRefusesWhatCouldHurt) {
    DockEntry first;
    first.serial = "GD0001";
    first.productId = 0x410F;
    first.product = "Glimmer Dock";
    first.port = 1;
    DockEntry second = first;
    second.serial = "GW-0002_b";
    second.productId = 0x4104;
    second.product = "Glimmer \"Dock\" Wireless";
    second.port = 7;
    const std::vector<DockEntry> docks{first, second};
    // The second entry has quotes in its product name and '-' and '_' in its serial, so formatting
    // must write them in a form that parses back to an equal list.
    EXPECT_EQ(Platform::ParseDocksText(Platform::FormatDocksText(docks), "docks.txt"), docks);

    // The serial names a file of the simulator: nothing that leaves its folder.
    EXPECT_THAT(FailureOf("[dock \"../x\"]\n"), HasSubstr("docks.txt:1: a serial number has"));
    EXPECT_THAT(FailureOf("[dock \"a/b\"]\n"), HasSubstr("a serial number has"));
    EXPECT_THAT(FailureOf("[dock \"\"]\n"), HasSubstr("a serial number has"));
    EXPECT_THAT(FailureOf("[dock \"A\"]\nport = 1\n[dock \"A\"]\n"),
                HasSubstr("docks.txt:3: dock \"A\" is given twice"));
    EXPECT_THAT(FailureOf("[dock \"A\"]\nport = 1\n[dock \"B\"]\nport = 1\n"),
                HasSubstr("docks.txt:4: port 1 is taken twice"));
    EXPECT_THAT(FailureOf("[dock \"A\"]\nport = 0\n"), HasSubstr("ports count from 1"));
    EXPECT_THAT(FailureOf("[dock \"A\"]\nport = 1\n\n[dock \"B\"]\nproduct = 1\n"),
                HasSubstr("docks.txt:4: dock \"B\" has no port"));
    EXPECT_THAT(FailureOf("[dock \"A\"]\nport = 128\n"), HasSubstr("port out of range"));
    EXPECT_THAT(FailureOf("port = 1\n"), HasSubstr("before the first [dock"));
    EXPECT_THAT(FailureOf("[dock \"A\"]\ncolour = 1\n"), HasSubstr("unknown setting 'colour'"));
    EXPECT_THAT(FailureOf("[dock \"A\"]\nproduct = 0x410F\nproduct = 0x410F\nport = 1\n"), HasSubstr("given twice"));
    EXPECT_THAT(FailureOf("[dock \"A\"\n"), HasSubstr("expected ']'"));
}

TEST(DockWireMessages, RoundTripAndRejectMalformedBodies) {
    Wire::Request control;
    control.op = Wire::kControl;
    control.serial = "GD0001";
    control.code = 0x16000C;
    control.most = 1024;
    control.data = {1, 2, 3};
    const auto decoded = Wire::DecodeRequest(Wire::Encode(control));
    EXPECT_EQ(decoded.op, Wire::kControl);
    EXPECT_EQ(decoded.serial, "GD0001");
    EXPECT_EQ(decoded.code, 0x16000Cu);
    EXPECT_EQ(decoded.most, 1024u);
    EXPECT_EQ(decoded.data, (std::vector<BYTE>{1, 2, 3}));

    auto body = Wire::Encode(control);
    // Before the data the body has 2 bytes (operation and serial length), 6 of serial and 8 of
    // code and most, 16 in all. Every cut of 0 to 15 bytes stops inside a fixed field, so Reader
    // throws; a cut at 16 would be a valid request with no data.
    for (std::size_t cut = 0; cut < 2 + 6 + 8; ++cut)
        EXPECT_THROW(Wire::DecodeRequest(std::vector<BYTE>(body.begin(), body.begin() + cut)), std::invalid_argument)
            << cut;
    EXPECT_THROW(Wire::DecodeRequest({9, 0}), std::invalid_argument);
    // A ping reads nothing after its serial, so Reader::End finds the 7 still unread.
    EXPECT_THROW(Wire::DecodeRequest({Wire::kPing, 0, 7}), std::invalid_argument);  // bytes after the end
    // An answer opens with a 4-byte error, and 2 bytes are too few.
    EXPECT_THROW(Wire::DecodeAnswer({0, 0}), std::invalid_argument);
}

TEST(DockWireMessages, ALengthAboveTheLimitIsRefusedBeforeAnythingIsRead) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const BYTE huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(::send(pair[0], huge, 4, 0), 4);
    // Receive reads only the 4-byte header and refuses its size before it reads or allocates a
    // body, so the next message starts cleanly on the stream.
    EXPECT_THROW(Wire::Receive(pair[1]), std::runtime_error);
    const BYTE cut[6] = {8, 0, 0, 0, 1, 2};
    ASSERT_EQ(::send(pair[0], cut, 6, 0), 6);
    ::shutdown(pair[0], SHUT_WR);
    // The header announces 8 body bytes, but only 2 follow before shutdown ends the stream, so
    // ReadAll throws because the stream ended after its first byte.
    EXPECT_THROW(Wire::Receive(pair[1]), std::runtime_error);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Made by mkdtemp and removed with everything in it when the object goes; a failure throws, since
// a constructor cannot use ASSERT.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmo-docks-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Answers every call on the socket: reads echo the last write back; the
// 1284 control answers a fixed id.
class EchoServer {
public:
    explicit EchoServer(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0)
            throw std::runtime_error("listen");
        thread_ = std::thread([this] { Run(); });
    }
    // Shutting down the listener makes the blocked accept in Run fail, which ends Run so that join
    // returns.
    ~EchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    // The serial of each request received, in order, so the test can check that every request
    // named the dock.
    std::vector<std::string> serials;

private:
    void Run() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            // Serves each connection until the peer closes it before a header; DockWire::Call
            // opens a new connection for each request.
            while (auto body = Wire::Receive(fd)) {
                const auto request = Wire::DecodeRequest(*body);
                serials.push_back(request.serial);
                Wire::Answer answer;
                if (request.op == Wire::kWrite) {
                    last_ = request.data;
                    const auto n = static_cast<std::uint32_t>(request.data.size());
                    // The byte count, little-endian in 4 bytes as LinkedDock::Write reads it
                    // before capping it at the length written; only the low two bytes are filled.
                    answer.data = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), 0, 0};
                } else if (request.op == Wire::kRead) {
                    // A read gets the last write's bytes back, and LinkedDock::Read copies at most
                    // the caller's length of them.
                    answer.data = last_;
                } else if (request.op == Wire::kControl) {
                    const std::string id = "MFG:Velmo;MDL:Glimmer Dock;";
                    answer.data.assign(id.begin(), id.end());
                }
                Wire::Send(fd, Wire::Encode(answer));
            }
            ::close(fd);
        }
    }
    int listener_ = -1;
    std::thread thread_;
    std::vector<BYTE> last_;
};

// A machine on disk in a folder of its own.
class LinkedDocks : public testing::Test {
protected:
    // With the dock GD0009, loaded; its device node.
    DEVINST LoadOneDock() {
        // Writes a docks.txt with the one dock GD0009 on port 3, loads the machine from the folder
        // and finds the dock's node among numbers 1 to 63 by the serial in its instance id. It
        // returns 0 when nothing matches, which callers ASSERT against.
        std::ofstream(folder.Path() + "/docks.txt")
            << "[dock \"GD0009\"]\nvendor = 0x3B7D\nproduct = 0x410F\nname = \"Glimmer Dock\"\nport = 3\n";
        Platform::LoadMachine(folder.Path());
        auto& devices = Platform::GetMachine().Devices();
        for (DEVINST n = 1; n < 64; ++n)
            if (devices.InstanceId(n).find(u"GD0009") != std::u16string::npos) return n;
        return 0;
    }

    // Declared before machine, so it is destroyed after it: the machine is torn down before its
    // folder is removed.
    TemporaryFolder folder;
    Platform::ScopedFreshMachine machine;
};

TEST_F(LinkedDocks, AProgramOnADiskMachineFindsTheDockAndTalksThroughTheSocket) {
    const DEVINST node = LoadOneDock();

    // On the hub with its descriptors, its printing interface present.
    auto& devices = Platform::GetMachine().Devices();
    ASSERT_NE(node, 0u);
    // The instance id is built from the vendor and product ids and the serial given in docks.txt.
    EXPECT_EQ(devices.InstanceId(node), u"USB\\VID_3B7D&PID_410F\\GD0009");
    const auto path = devices.InterfacePath(devices.PrintingFunction(node), GUID_DEVINTERFACE_USBPRINT);
    ASSERT_FALSE(path.empty());
    // Share mode 0 opens the dock whole, and ClaimFor takes a write lock on its claim file for
    // that.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    // No simulator: the device says it is not connected.
    const BYTE hello[] = {'h', 'i', '!'};
    DWORD done = 0;
    // Nothing listens at the socket path, so Connect fails without a time-out and Call returns
    // nothing, which Write turns into ERROR_DEVICE_NOT_CONNECTED.
    EXPECT_FALSE(WriteFile(file, hello, 3, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    {
        EchoServer server(Platform::DockSocketPath(folder.Path()));
        ASSERT_TRUE(WriteFile(file, hello, 3, &done, nullptr));
        // The count of 3 comes from the server's 4-byte answer.
        EXPECT_EQ(done, 3u);
        BYTE buffer[8] = {};
        ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
        // The server echoes the last write, and the 8-byte buffer takes all 3 of its bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "hi!");
        char id[64] = {};
        ASSERT_TRUE(DeviceIoControl(file, IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, id, sizeof id, &done, nullptr));
        EXPECT_EQ(std::string(id, done), "MFG:Velmo;MDL:Glimmer Dock;");
        EXPECT_THAT(server.serials, testing::Each(std::string("GD0009")));
    }
    CloseHandle(file);
}

TEST_F(LinkedDocks, EachWalkOfTheUsbTreeSeesTheDocksListedThen) {
    const std::string docks = folder.Path() + "/docks.txt";
    std::ofstream(docks) << "[dock \"GD0009\"]\nproduct = 0x410F\nname = \"Glimmer Dock\"\nport = 3\n";
    Platform::LoadMachine(folder.Path());
    auto& devices = Platform::GetMachine().Devices();
    // Reports whether the node whose instance id ends in serial is present; false when no node
    // matches.
    auto present = [&](std::u16string_view serial) {
        for (DEVINST n = 1; n < 64; ++n)
            if (devices.InstanceId(n).ends_with(serial)) return devices.IsPresent(n);
        return false;
    };
    // Listing the host controllers is a walk of the USB tree, which reads docks.txt again.
    auto walk = [] {
        HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(list, INVALID_HANDLE_VALUE);
        SetupDiDestroyDeviceInfoList(list);
    };
    ASSERT_TRUE(present(u"\\GD0009"));

    // One dock plugged in and the first pulled out while the program runs.
    std::filesystem::remove(docks);
    std::ofstream(docks) << "[dock \"RA0002\"]\nproduct = 0x4104\nname = \"Glimmer Dock Wireless\"\nport = 9\n";
    walk();
    EXPECT_TRUE(present(u"\\RA0002"));
    EXPECT_FALSE(present(u"\\GD0009"));

    // A list broken by hand changes nothing; mended, it counts again.
    std::filesystem::remove(docks);
    std::ofstream(docks) << "[dock \"GD0009\"]\nport = 300\n";
    // Port 300 makes the list invalid, so the walk keeps the docks it already had.
    walk();
    EXPECT_TRUE(present(u"\\RA0002"));
    std::filesystem::remove(docks);
    std::ofstream(docks) << "[dock \"GD0009\"]\nproduct = 0x410F\nname = \"Glimmer Dock\"\nport = 3\n";
    walk();
    EXPECT_TRUE(present(u"\\GD0009"));
    EXPECT_FALSE(present(u"\\RA0002"));
}

// A write whose answer does not come in time fails as a USB transfer that
// times out, counting the bytes that went over, which the dock carries out
// when it runs again; the next write goes only once that answer came, so
// the dock takes the writes in the order they were made.
TEST_F(LinkedDocks, AWriteAnsweredLateCountsWhatWentOverAndTheNextWaitsForItsAnswer) {
    const DEVINST node = LoadOneDock();
    const std::string socketPath = Platform::DockSocketPath(folder.Path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    // The test's own listener is used in place of EchoServer so that it can hold back the first
    // answer.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    // Takes the first write and answers it only when the program either
    // calls again (overtaking it) or gives up its next write; then answers
    // every write at once.
    std::vector<std::string> taken;
    bool overtaken = false;
    std::thread stalled([&] {
        auto answer = [](int fd, std::size_t count) {
            Wire::Answer done;
            done.data = {static_cast<BYTE>(count), 0, 0, 0};
            Wire::Send(fd, Wire::Encode(done));
        };
        const int first = ::accept(listener, nullptr, nullptr);
        if (first < 0) return;
        if (const auto body = Wire::Receive(first)) {
            const auto request = Wire::DecodeRequest(*body);
            taken.emplace_back(request.data.begin(), request.data.end());
            // Waits until the program connects again, which makes the listener readable, or the
            // test writes to the wake pipe; only then is the first write answered.
            pollfd next[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            while (::poll(next, 2, -1) < 0 && errno == EINTR) {
            }
            overtaken = next[0].revents != 0;
            answer(first, request.data.size());
        }
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) break;
            while (const auto body = Wire::Receive(fd)) {
                const auto request = Wire::DecodeRequest(*body);
                taken.emplace_back(request.data.begin(), request.data.end());
                answer(fd, request.data.size());
            }
            ::close(fd);
        }
        ::close(first);
    });

    auto& devices = Platform::GetMachine().Devices();
    ASSERT_NE(node, 0u);
    const auto path = devices.InterfacePath(devices.PrintingFunction(node), GUID_DEVINTERFACE_USBPRINT);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const BYTE hello[] = {'h', 'i', '!'}, more[] = {'m', 'o', 'r', 'e'};
    DWORD done = 0;
    // The request goes over whole, but no answer comes within the socket's time-out. Call
    // therefore keeps the connection in unanswered_, and Write counts all 3 bytes as written while
    // failing with ERROR_SEM_TIMEOUT.
    EXPECT_FALSE(WriteFile(file, hello, 3, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(done, 3u);
    // Still unanswered: nothing goes over, nothing is counted.
    EXPECT_FALSE(WriteFile(file, more, 4, &done, nullptr));
    // Write first polls the kept connection for up to kAnswerSeconds and fails before connecting,
    // so the stalled thread sees no new connection.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(::write(wake[1], "!", 1), 1);
    // The answer ends Write's poll: it is read off, the old connection is closed, and "more" goes
    // over a new connection that answers 4 at once.
    EXPECT_TRUE(WriteFile(file, more, 4, &done, nullptr));
    EXPECT_EQ(done, 4u);
    CloseHandle(file);
    ::shutdown(listener, SHUT_RDWR);
    stalled.join();
    EXPECT_FALSE(overtaken) << "a write went over before the one before it was answered";
    EXPECT_EQ(taken, (std::vector<std::string>{"hi!", "more"}));
    ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
}

// One byte on a pipe between the test and its child, waited for at most
// 20 s: false when it did not come.
bool Await(int fd) {
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    // A time-out, a poll failure or the pipe's end all count as no byte.
    return ::poll(&ready, 1, 20000) == 1 && ::read(fd, &byte, 1) == 1;
}

void Signal(int fd) {
    if (::write(fd, "!", 1) != 1) ADD_FAILURE() << "the other process is gone";
}

// A dock of a machine on disk opened with share mode 0 belongs to the
// process that opened it, through whichever of its interfaces another
// process opens it, until it closes it or ends; files that share reading
// and writing stand beside each other. The process refused the dock hears
// which program holds it, once for each hold.
TEST_F(LinkedDocks, WhileOneProcessHoldsTheDockWholeAnotherIsRefusedIt) {
    const DEVINST node = LoadOneDock();
    auto& devices = Platform::GetMachine().Devices();
    ASSERT_NE(node, 0u);
    const auto printing = devices.InterfacePath(devices.PrintingFunction(node), GUID_DEVINTERFACE_USBPRINT);
    const auto device = devices.InterfacePath(node, GUID_DEVINTERFACE_USB_DEVICE);
    constexpr DWORD kBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;
    auto open = [](const std::u16string& path, DWORD share) {
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    // True only for a refusal by sharing violation. Any other failure counts as not refused, and a
    // handle that did open is closed at once so that it holds nothing.
    auto refused = [&](const std::u16string& path, DWORD share) {
        HANDLE file = open(path, share);
        if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
        CloseHandle(file);
        return false;
    };

    HANDLE held = open(printing, 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The process's own files do not shut each other out.
    HANDLE second = open(device, 0);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // The second whole file found the process already holding the dock whole, so ClaimFor took no
    // new lock and only raised the count. Closing it lowers the count, and the lock stays.
    CloseHandle(second);

    // toChild carries the test's go-aheads to the child, toTest carries the child's back, and said
    // carries the child's standard error.
    int toChild[2], toTest[2], said[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toTest), 0);
    ASSERT_EQ(::pipe(said), 0);
    // The child holds none of the test's record locks; its first ClaimFor finds another owner in
    // the copied table, closes the copied descriptor and starts its own claim.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The step that went wrong is the status.
        ::dup2(said[1], 2);
        // The dock is refused whole, shared and through the device interface, which shares the
        // claim file. All three refusals meet the same hold, so TellRefusal prints a single line.
        if (!refused(printing, 0)) ::_exit(1);
        if (!refused(printing, kBoth)) ::_exit(2);
        if (!refused(device, 0)) ::_exit(3);
        Signal(toTest[1]);
        if (!Await(toChild[0])) ::_exit(10);  // the test shares it now
        // Beside the test's shared hold a shared open takes a read lock, but a whole one is
        // refused, and that new hold makes TellRefusal print again.
        HANDLE beside = open(printing, kBoth);
        if (beside == INVALID_HANDLE_VALUE) ::_exit(4);
        CloseHandle(beside);
        if (!refused(printing, 0)) ::_exit(5);
        Signal(toTest[1]);
        if (!Await(toChild[0])) ::_exit(11);  // the test let go
        if (open(printing, 0) == INVALID_HANDLE_VALUE) ::_exit(6);
        Signal(toTest[1]);
        if (!Await(toChild[0])) ::_exit(12);
        ::_exit(0);  // the dock still open
    }
    // With its own copy of said[1] closed, the test's read of said[0] ends once the child exits.
    for (int fd : {toChild[0], toTest[1], said[1]}) ::close(fd);
    ASSERT_TRUE(Await(toTest[0]));
    // Closing the last file closes the claim descriptor, which drops the write lock.
    CloseHandle(held);
    HANDLE shared = open(printing, kBoth);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    Signal(toChild[1]);
    ASSERT_TRUE(Await(toTest[0]));
    CloseHandle(shared);
    Signal(toChild[1]);
    ASSERT_TRUE(Await(toTest[0]));
    // The child holds the dock whole, so even a shared open by the test is refused.
    EXPECT_TRUE(refused(printing, kBoth));
    Signal(toChild[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status is the number of the child's step that failed, or 0 when every step passed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's step " << WEXITSTATUS(status);
    // A process that ends lets go of the dock.
    HANDLE after = open(printing, 0);
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    CloseHandle(after);

    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::read(said[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    const std::string program = program_invocation_short_name;
    const std::string line = program + ": another program (" + program + ", process " + std::to_string(::getpid()) +
                             ") is using the printer Velmo Glimmer Dock GD0009\n";
    EXPECT_EQ(text, line + line) << "once for the test's whole hold, once for its shared one";
    for (int fd : {toChild[1], toTest[0], said[0]}) ::close(fd);
}

TEST_F(LinkedDocks, ABrokenDockListLoadsNothingOfTheMachine) {
    std::ofstream(folder.Path() + "/docks.txt") << "[dock \"GD0001\"]\nport = 200\n";
    // Port 200 makes the list invalid, so loading throws.
    EXPECT_THROW(Platform::LoadMachine(folder.Path()), MachineFileError);
    // After the failed load the registry is not tied to the folder, so this write leaves no file
    // there.
    Platform::GetMachine().Registry().SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmo", u"x", u"y");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/registry.txt")) << "the registry stayed in memory";
}

}  // namespace
