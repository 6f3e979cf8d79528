/*
 * Turns status codes into texts. zerk_strerror tries the whole texts first, then the platform's
 * services, the modules added by zerk_register and the system's errno texts, and at last prints
 * the code in hex. What is not a whole text is built once and cached, fallbacks included, so a
 * module has to register before its codes are first asked for. The module list and the cache have
 * separate mutexes; the cache's is taken first and held while the list is searched.
 */
#include "plat/zerk.h"

#include "plat/avl.h"
#include "plat/debug.h"
#include "plat/evm.h"
#include "plat/hivetree.h"
#include "plat/pagebay.h"
#include "plat/pax.h"
#include "plat/pkgchange.h"
#include "plat/qmsg.h"
#include "plat/scol.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// A text given whole is returned straight from the table, without the cache or its lock.
struct Known {
    zerkno code;
    const char *text;
};

// Searched first, so these texts win over a service or registered module with the same code.
// Success is answered here, before code 0 could be taken for an errno value.
constexpr Known kKnown[] = {
    {0, "Success"},
    {FIB_ZERK_BAD_ARG, "'FIB' detected the 'warning' condition 'Invalid argument'"},
    {FIB_ZERK_UNSUPPORTED, "'FIB' detected the 'warning' condition 'Operation not supported'"},
    {FIB_ZERK_ABSENT, "'FIB' detected the 'warning' condition 'No such entry'"},
    {FIB_ZERK_WINDOW_OPEN, "'FIB' detected the 'warning' condition 'Shared memory window open failed'"},
    {FIB_ZERK_WINDOW_PLATINFO,
     "'FIB' detected the 'warning' condition 'Shared memory window platform information unavailable'"},
    {FIB_ZERK_SHM_DETACHED, "'FIB' detected the 'warning' condition 'Shared memory not attached'"},
    {FIB_ZERK_WINDOW_REFUSED, "'FIB' detected the 'warning' condition 'Shared memory window refused'"},
    {FIB_ZERK_RETRY, "'FIB' detected the 'warning' condition 'Try again'"},
    {FIB_ZERK_INCONSISTENT, "'FIB' detected the 'warning' condition 'Inconsistent state'"},
    {FIB_ZERK_NOT_READY, "'FIB' detected the 'resource not available' condition 'Not ready'"},
    {FIB_ZERK_EMPTY_SLOT, "'FIB' detected the 'fatal' condition 'Operation slot not set'"},
    {FIB_ZERK_NO_MEMORY, "'FIB' detected the 'out of memory' condition 'Not enough memory'"},
};

// The codes of the platform's own services (plat/*.h): module and condition; the class comes
// from the code's top three bits (codes of another shape are errors).
struct Service {
    zerkno code;
    const char *module;
    const char *condition;
};

// Module and condition are kept apart because the class between them is worked out from the code
// when the text is made.
constexpr Service kServices[] = {
    {AVL_E_NOT_FOUND, "avl", "No such entry"},
    {AVL_E_INVAL, "avl", "Invalid argument"},
    {AVL_E_CORRUPT, "avl", "Tree in shared memory is damaged"},
    {AVL_E_NO_COMPARE, "avl", "Compare function of the tree unknown in this process"},
    {AVL_E_EXISTS, "avl", "Key already present"},
    {AVL_E_NOMEM, "avl", "Not enough memory"},
    {DEBUG_ZERK_EVENT_EXISTS, "debug", "Debug event already registered"},
    {DEBUG_ZERK_FLAG_ALREADY_SET, "debug", "Debug flag already set"},
    {DEBUG_ZERK_ROOT_EXISTS, "debug", "Debug tuple root already registered"},
    {DEBUG_ZERK_ROOT_BUSY, "debug", "Debug tuple root in use"},
    {EVENT_CONN_E_ALREADY_OPEN, "event manager", "Connection already open"},
    {HIVETREE_E_NO_MATCH, "hivetree", "No entry matches"},
    {PAGEBAY_E_POOL_EXISTS, "pagebay", "Pool already exists"},
    {PAGEBAY_E_NO_WINDOW, "pagebay", "No shared memory window of that name"},
    {PAGEBAY_E_REFUSED, "pagebay", "Shared memory window exists but cannot be attached"},
    {PAGEBAY_E_INVAL, "pagebay", "Invalid argument"},
    {PAGEBAY_E_NOMEM, "pagebay", "Out of memory"},
    {PAGEBAY_E_BAD_ID, "pagebay", "Shared memory window not attached in this process"},
    {PAGEBAY_E_LOCK, "pagebay", "Window lock operation failed"},
    {PAGEBAY_E_ADDRESS, "pagebay", "Fixed address of the window taken in this process"},
    {PAGEBAY_E_NO_INFO, "pagebay", "No platform information for that window"},
    {PAGEBAY_E_CORRUPT, "pagebay", "Shared memory window is damaged"},
    {PAGEBAY_E_NAME, "pagebay", "Shared memory object name refused by the system (check PLAT_SHM_PREFIX)"},
    {PAX_E_NOT_FOUND, "pax", "Object not found"},
    {PAX_E_BAD_ARG, "pax", "Invalid argument"},
    {PAX_E_NO_MEMORY, "pax", "Not enough memory"},
    {PAX_E_TIMEOUT, "pax", "Timed out"},
    {PAX_E_BAD_GROUP, "pax", "Group not valid for the request"},
    {PAX_E_BAD_OBJECT, "pax", "Invalid object"},
    {PAX_E_NOT_SUPPORTED, "pax", "Operation not supported"},
    {PAX_E_EXISTS, "pax", "Already initialised"},
    {PAX_E_IO, "pax", "Input/output error"},
    {PAX_E_NOT_INIT, "pax", "Library not initialised"},
    {PAX_E_BUSY, "pax", "Busy"},
    {PAX_E_NOT_READY, "pax", "Not ready"},
    {PAX_E_DATA, "pax", "Invalid data"},
    {PAX_E_INIT_FAILED, "pax", "Initialisation failed"},
    {WIREPATH_DLL_E_ALREADY, "wirepath dll", "Already registered"},
    {IPC_ERR_NOT_READY, "ipc", "No listener on the service"},
    {IPC_ERR_QUEUE_FULL, "ipc", "Send queue full"},
    {IPC_ERR_CLOSING, "ipc", "Connection closing"},
    {IPC_ERR_BAD_ARG, "ipc", "Invalid argument"},
    {IPC_ERR_BAD_SIZE, "ipc", "Buffer released with another size"},
    {IPC_ERR_NO_MEMORY, "ipc", "Not enough memory"},
    {IPC_ERR_IO, "ipc", "Socket failed"},
    {SCOL_E_ALREADY_REGISTERED, "scol", "Already registered"},
};

// Indexed by the code's top three bits, which give 0 to 7, so the array needs all eight names in
// this order: 0x40000000 >> 29 is 2, "warning".
constexpr const char *kClassNames[8] = {"success", "info", "warning", "error", "resource not available", "fatal",
                                        "out of memory", "bug"};

// Guards the list of tables. The tables themselves belong to those who registered them.
std::mutex g_modules_mu;
// Never destroyed: texts are asked for while the process exits too.
std::vector<const zerk_data *> &modules() {
    static auto *m = new std::vector<const zerk_data *>;
    return *m;
}

// The registered module's text for the code, made once.
bool registered_text(zerkno code, std::string *text) {
    // The class is in bits 29 to 31, the module in bits 15 to 28 and the text's index in bits 9 to
    // 14. 0x40028600 is class 2, module 5, index 3.
    const std::uint32_t module = (code >> 15) & 0x3FFF;
    const std::uint32_t index = (code >> 9) & 0x3F;
    std::lock_guard lock(g_modules_mu);
    for (const zerk_data *m : modules()) {
        // A code with any of its low nine bits set matches no module. An index past the table's
        // end or a null text is passed over too, and the caller goes on to its general texts.
        if (m->module == module && (code & 0x1FF) == 0 && index < m->count && m->texts[index] != nullptr) {
            *text = std::string("'") + m->module_name + "' detected the '" + kClassNames[code >> 29] +
                    "' condition '" + m->texts[index] + "'";
            return true;
        }
    }
    return false;
}

}  // namespace

// The limits follow the code's fields: six index bits allow 64 texts and fourteen module bits
// reach 0x3FFF. The table's pointer is kept, not a copy, so the table and its strings must stay
// valid as long as codes may be looked up.
extern "C" zerkno zerk_register(const zerk_data *data) {
    if (data == nullptr || data->module_name == nullptr || data->texts == nullptr || data->count == 0 ||
        data->count > 64 || data->module > 0x3FFF) {
        return 22;
    }
    std::lock_guard lock(g_modules_mu);
    for (const zerk_data *m : modules()) {
        if (m->module == data->module) {
            // Registering a module number again under the same name succeeds, but the first table
            // stays in use. Another name for that number is refused with 17, EEXIST on Linux.
            return m == data || std::strcmp(m->module_name, data->module_name) == 0 ? 0 : 17;
        }
    }
    modules().push_back(data);
    return 0;
}

extern "C" const char *zerk_strerror(zerkno code) {
    for (const Known &k : kKnown) {
        if (k.code == code) {
            return k.text;
        }
    }
    // Texts made on demand are kept for the life of the process, so a returned pointer never
    // changes under its user.
    static std::mutex mu;
    // An unordered_map does not move its elements when it grows, and nothing is erased here, so
    // the c_str() given out earlier stays good as codes are added.
    static auto *made = new std::unordered_map<zerkno, std::string>;
    // Held while the text is made as well, so two threads asking for a new code cannot both build
    // it. registered_text takes g_modules_mu under this lock; code that holds that mutex must not
    // call back in here.
    std::lock_guard lock(mu);
    auto it = made->find(code);
    if (it == made->end()) {
        char text[160];
        const Service *service = nullptr;
        // The search runs to the end, so of two entries with the same code the later would count.
        for (const Service &sv : kServices) {
            if (sv.code == code) {
                service = &sv;
            }
        }
        if (service != nullptr) {
            std::snprintf(text, sizeof text, "'%s' detected the '%s' condition '%s'", service->module,
                          (code & 0x1FF) == 0 ? kClassNames[code >> 29] : "error", service->condition);
        } else if (std::string registered; code != 0 && registered_text(code, &registered)) {
            // Printed through "%s", so a percent sign in a module's text is plain text. A result
            // over 159 characters is cut.
            std::snprintf(text, sizeof text, "%s", registered.c_str());
        } else if (code < 4096) {
            // Small codes are read as errno values: 22 gives 'System' detected the 'error'
            // condition 'Invalid argument'. strerrordesc_np gives null for a number it does not
            // know, which must not reach "%s".
            std::snprintf(text, sizeof text, "'System' detected the 'error' condition '%s'",
                          strerrordesc_np(static_cast<int>(code)) != nullptr
                              ? strerrordesc_np(static_cast<int>(code))
                              : "Unknown error");
        } else {
            std::snprintf(text, sizeof text, "Unknown error code 0x%08x", code);
        }
        it = made->emplace(code, text).first;
    }
    return it->second.c_str();
}
