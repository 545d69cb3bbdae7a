// vdm_vaudiod_request_probe <instance id>: asks the reference driver of VDM_SYSROOT to remove a
// device and prints what happened ("cannot connect: <errno>", "status=<n> flags=<n>" or "no answer"),
// so that a test can ask as another user.
#include <cstdio>
#include <string>

#include "tests/reference/driver/driver_clients.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto answer = vdm::test::vaudiod::RequestRemoval(argv[1], std::chrono::seconds(10));
    if (answer.connectError != 0) {
        std::printf("cannot connect: %d\n", answer.connectError);
    } else if (answer.answered) {
        std::printf("status=%d flags=%u\n", answer.status, answer.flags);
    } else {
        std::printf("no answer\n");
    }
    return 0;
}
