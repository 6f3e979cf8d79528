// platprobe: initialises the platform-abstraction API for a named hardware platform and, for
// birch, checks the answers of the power-supply mode call around a backplane FRU set-up.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plat/pax.h"

namespace {

constexpr const char *kRule = "*****************************************\n";
// The order matters: main compares the matching index with 1 to recognise birch.
constexpr const char *kPlatforms[] = {"alder", "birch", "cedar", "hazel"};
constexpr uint32_t kBackplaneLocation = 33;
constexpr zerkno kInvalid = 22;  // a slot type that is not a backplane slot

// Looks up the slot at the location, checks its type and that it is populated, then builds a FRU
// record and hands it over. Each failure is printed here and returned at once, so out_group is
// passed on only after every check has succeeded.
int remote_backplane_fru_init(uint32_t location, uint32_t group, uint32_t *out_group) {
    uint32_t slot_obj = 0, type = 0;
    zerkno rc = pax_slot_obj_id_for_loc_get(group, location, &slot_obj);
    if (rc != 0) {
        std::printf("API %s failed with error %d\n", "pax_slot_obj_id_for_loc_get", static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    if ((rc = pax_slot_type_get(group, slot_obj, &type)) != 0) {
        std::printf("API %s failed with error %d\n", "pax_slot_type", static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    // Slot types 4 to 6 are accepted, and the record below carries type + 2, so 4 becomes 6 and 6
    // becomes 8. Type 7 ends here with 22.
    if (type < 4 || type > 6) {
        std::printf("API %s failed with error %d\n", "pax_slot_type_to_group_type",
                    static_cast<int>(kInvalid));
        return static_cast<int>(kInvalid);
    }
    uint8_t populated = 0;
    if ((rc = pax_slot_is_populated_get(group, slot_obj, &populated)) != 0) {
        std::printf("API %s failed with error %d\n", "pax_slot_is_populated_get", static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    if (populated == 0) {
        std::printf("Slot is not populated\n");
        return static_cast<int>(PAX_E_NOT_FOUND);
    }
    uint8_t record[PAX_FRU_HW_DATA_SIZE] = {};
    const uint32_t group_type = type + 2;
    // The fields sit at byte offsets in a plain byte array, so they are copied in rather than
    // written through a cast pointer, which could be misaligned.
    std::memcpy(record + PAX_FRU_GROUP_TYPE_OFF, &group_type, 4);
    std::memcpy(record + PAX_FRU_LOCATION_OFF, &location, 4);
    if ((rc = pax_fru_hw_data_init(group, slot_obj, record, out_group)) != 0) {
        std::printf("FRU hw init failed with rc : %d\n", static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    return 0;
}

// Runs the steps in order: local card group, chassis group, then the FRU set-up inside the chassis
// group. PAX_E_EXISTS counts as success at each step, so a set-up that was already done does not
// stop the run.
int sequential_backplane_fru_init(uint32_t location, uint32_t *out_group) {
    uint32_t local_group = 0, chassis_group = 0;
    zerkno rc = pax_local_card_group_id_get(&local_group);
    if (rc != 0 && rc != PAX_E_EXISTS) {
        std::printf("API %s failed with error %d\n", "pax_local_card_group_id_get", static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    rc = pax_chassis_group_id_get(&chassis_group);
    if (rc != 0 && rc != PAX_E_EXISTS) {
        std::printf("API %s failed with error %d\n", "pax_chassis_group_id_get", static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    const int frc = remote_backplane_fru_init(location, chassis_group, out_group);
    if (frc == 0 || static_cast<zerkno>(frc) == PAX_E_EXISTS) {
        return 0;
    }
    // PAX_E_NOT_FOUND gets no line of its own here, as remote_backplane_fru_init has already
    // printed the cause; the caller still receives the code.
    if (static_cast<zerkno>(frc) != PAX_E_NOT_FOUND) {
        std::printf("API %s failed with error %d\n", "remote_backplane_fru_init", frc);
    }
    return frc;
}

struct Counts {
    int passed = 0, failed = 0;
};

// One check of pax_psu_set_psu_mode: true when it answered `expected`.
bool check(Counts &counts, uint32_t group, uint32_t mode, zerkno expected, const char *pass_line,
           const char *fail_line) {
    // The fail line is used as a printf format, so it must hold exactly two %s, the returned text
    // first and the expected one second.
    const zerkno rc = pax_psu_set_psu_mode(group, mode, 0, 0);
    if (rc == expected) {
        std::printf("%s", pass_line);
        ++counts.passed;
        return true;
    }
    // Both texts are arguments of one printf call, so each needs its own buffer.
    char got[256], want[256];
    std::printf(fail_line, pax_strerror_r(rc, got, sizeof got), pax_strerror_r(expected, want, sizeof want));
    ++counts.failed;
    return false;
}

int run_birch() {
    // Only a pass of the first check turns this into 0. Later steps can replace it with a failure
    // but never clear one, so a single failed check is enough for a non-zero result.
    int result = -1;
    Counts counts;
    std::printf("%s", kRule);
    std::printf("Testing \"pax_psu_set_psu_mode\"\n");
    if (check(
            counts, 0xFFFFFFFFu, 0x600000, 2, "\tTest \"Set psu mode groud_id_to_index\" Passed\n",
            "\tTest \"Set psu mode groud_id_to_index\" Failed\n. \t\tReturned rc: %s \t\tExpected rc: %s")) {
        result = 0;
    }
    constexpr const char *kInitPass = "\tTest \"PAX_CHECK_LIB_INIT test for above test\": Passed\n";
    constexpr const char *kInitFail =
        "\tTest \"PAX_CHECK_LIB_INIT test for above test\": Failed\n. \t\tReturned rc: %s \t\tExpected rc: "
        "%s";
    // Clearing the flag makes the next call answer as if the library had not been initialised. It
    // is set again before the FRU set-up, whose calls come next.
    pax_is_initialized = 0;
    if (!check(counts, 0xFFFFFFFFu, 0x600000, PAX_E_NOT_INIT, kInitPass, kInitFail)) {
        result = -1;
    }
    pax_is_initialized = 1;

    uint32_t group = 0;
    // A failed set-up does not end the run and is not counted as a test: the remaining checks
    // still run, and the summary can show 4 passed beside a non-zero result.
    if (const int rc = sequential_backplane_fru_init(kBackplaneLocation, &group); rc != 0) {
        std::printf("API %s failed with error %d\n", "sequential_backplane_fru_init", rc);
        result = rc;
    }

    std::printf("%s", kRule);
    std::printf("Testing \"pax_psu_set_psu_mode\"\n");
    if (!check(counts, group, 0, PAX_E_BAD_GROUP,
               "\tTest \"Set psu mode pax_validate_and_get_group_and_obj\" Passed\n",
               "\tTest \"Set psu mode pax_validate_and_get_group_and_obj\" Failed\n. \t\tReturned rc: %s "
               "\t\tExpected "
               "rc: %s")) {
        result = -1;
    }
    pax_is_initialized = 0;
    if (!check(counts, group, 0, PAX_E_NOT_INIT, kInitPass, kInitFail)) {
        result = -1;
    }
    pax_is_initialized = 1;

    std::printf("%s", kRule);
    std::printf("\nTests passed: %d; Tests failed: %d\n", counts.passed, counts.failed);
    return result;
}

// The system keeps only the low 8 bits of the status: a failure whose low byte is 0 would read
// as success, so it ends with 1.
int exit_status(int result) { return result != 0 && (result & 0xff) == 0 ? 1 : result; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::printf("Usage: pax_api_test <platform>\n");
        std::printf("\t<platform> supported are alder, birch, cedar, hazel.\n");
        return -1;
    }
    const char *arg = argv[1];
    const std::size_t n = std::strlen(arg);
    int platform = -1;
    // The argument may be any leading part of a name, and the first match wins: "b" compares one
    // character and gives birch, while "" compares none and gives alder.
    for (int i = 0; i < 4 && platform < 0; ++i) {
        if (std::strncmp(arg, kPlatforms[i], n) == 0 && n <= std::strlen(kPlatforms[i])) {
            platform = i;
        }
    }
    if (platform < 0) {
        std::printf("<platforms> supported are alder, birch, cedar, hazel.\n");
        return -1;
    }
    if (const zerkno rc = pax_init(); rc != 0) {
        std::fprintf(stderr, "PAX Init failed with rc : %d", static_cast<int>(rc));
        return exit_status(static_cast<int>(rc));
    }
    // Platforms other than birch have no checks, so a successful pax_init is all they need for
    // status 0.
    if (platform != 1) {
        std::printf("%s", kRule);
        std::printf("\nTests passed: %d; Tests failed: %d\n", 0, 0);
        return 0;
    }
    // The result may be a full 32-bit code: 0x10000401 leaves the process with status 1, and -1
    // leaves it with 255.
    return exit_status(run_birch());
}
