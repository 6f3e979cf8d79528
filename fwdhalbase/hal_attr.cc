// Accessors of the engine's attribute buffers: one object buffer per object type of an update,
// each an array of fixed-size elements with an in-use byte per index. The number of elements
// per object buffer is the engine library's to say.
#include <dlfcn.h>

#include <array>
#include <cstring>

#include "hal_internal.h"
#include "plat/dl.h"

namespace {

// Element sizes by type (0: the type has no element size here).
constexpr std::array<uint32_t, FIB_HAL_OBJECT_MAX + 1> kElementSize = [] {
    std::array<uint32_t, FIB_HAL_OBJECT_MAX + 1> s{};
    s[8] = 1752;  // FIB NHINFO
    s[FIB_HAL_OBJECT_NHINFO_RX] = 136;
    s[FIB_HAL_OBJECT_NHINFO_TX] = 360;
    s[FIB_HAL_OBJECT_NHINFO_SPECIAL] = 216;
    s[FIB_HAL_OBJECT_NHINFO_IPTUNL] = 600;
    s[FIB_HAL_OBJECT_NHINFO_TE_NH] = 432;
    s[FIB_HAL_OBJECT_NHINFO_V6_TE_NH] = 72;
    s[FIB_HAL_OBJECT_SHLDI] = 3256;
    s[FIB_HAL_OBJECT_NRLWLDI] = 2680;
    s[FIB_HAL_OBJECT_LEAF] = 10432;
    s[FIB_HAL_OBJECT_TABLE] = 80;
    s[FIB_HAL_OBJECT_IDB] = 104;
    s[FIB_HAL_OBJECT_LSPA] = 3392;
    s[FIB_HAL_OBJECT_LI] = 328;
    s[FIB_HAL_OBJECT_REC_SHLDI] = 18296;
    s[FIB_HAL_OBJECT_PHOLDR_LDI] = 72;
    s[FIB_HAL_OBJECT_COLL_LDI] = 366672;
    s[FIB_HAL_OBJECT_MOL] = 1128;
    s[FIB_HAL_OBJECT_MPI] = 120;
    s[FIB_HAL_OBJECT_ECD_TRACKER] = 72;
    s[FIB_HAL_OBJECT_MPLS_FRR_PROTECT_NH] = 88;
    s[FIB_HAL_OBJECT_MPLS_FRR_BACKUP_NH] = 88;
    s[FIB_HAL_OBJECT_IPLDP_FRR_PROTECT_NH] = 88;
    s[FIB_HAL_OBJECT_IPLDP_FRR_BACKUP_NH] = 80;
    s[FIB_HAL_OBJECT_REC_FRR_PROTECT_NH] = 88;
    s[FIB_HAL_OBJECT_REC_FRR_BACKUP_NH] = 88;
    s[FIB_HAL_OBJECT_HELPER_RSHLDI] = 18296;
    s[FIB_HAL_OBJECT_IPENCAP] = 192;
    s[FIB_HAL_OBJECT_LABEL_RPF] = 320;
    s[FIB_HAL_OBJECT_LISP_IID_MAPPING] = 88;
    s[FIB_HAL_OBJECT_LISP_PREFIX_FILTER] = 56;
    s[FIB_HAL_OBJECT_LISP_PREFIX_FILTER_TBL] = 56;
    s[FIB_HAL_OBJECT_SRV6_POLICY_ARRAY] = 5208;
    s[FIB_HAL_OBJECT_SRV6_POLICY_INFO] = 648;
    s[FIB_HAL_OBJECT_COFO_IDB] = 3192;
    s[FIB_HAL_OBJECT_SRV6_GLOBAL_INFO] = 280;
    s[FIB_HAL_OBJECT_TEP] = 128;
    s[FIB_HAL_OBJECT_ENCAP] = 64;
    s[FIB_HAL_OBJECT_P2MP_FRR_PROTECT_NH] = 64;
    s[FIB_HAL_OBJECT_P2MP_FRR_BACKUP_NH] = 56;
    return s;
}();

constexpr uint32_t kHelperTeNhSize = 432;
constexpr uint32_t kHelperNhAllSize = 1752;

// Names of the FIB data types and of the HAL object types, by number.
constexpr std::array<const char *, FIB_HAL_OBJECT_MAX + 1> kTypeName = [] {
    std::array<const char *, FIB_HAL_OBJECT_MAX + 1> n{};
#define FIB_DATA_TYPE(number, name) n[number] = "FIB_DATA_TYPE_" #name;
#include "fib_data_types.def"
#undef FIB_DATA_TYPE
#define FIB_HAL_OBJECT(number, name) n[number] = "FIB_HAL_OBJECT_" #name;
#include "hal_object_types.def"
#undef FIB_HAL_OBJECT
    return n;
}();

const char *type_name(uint32_t type) {
    return type < kTypeName.size() && kTypeName[type] != nullptr ? kTypeName[type] : "UNKNOWN";
}

bool in_use(const fib_hal_attr_t *attr) { return attr != nullptr && (attr->flags & 1u) != 0; }

// The TABLE, LEAF, LOADINFO and LDI_LW requests name the object buffer's own type.
bool resolved_by_buffer(uint32_t type) { return type == 2 || type == 5 || type == 6 || type == 18; }

// The element at `index`, null when the index is out of range or not in use.
void *element(const fib_hal_obj_buf_st *buf, uint32_t index, uint32_t size, uint32_t type,
              uint32_t *type_out) {
    if (index >= fib_hal_max_indexes) {
        HAL_DBG(fwdhal::kHalErrors, "Index out of range");
        return nullptr;
    }
    if (buf->in_use == nullptr || buf->elements == nullptr || buf->in_use[index] == 0) {
        if (type_out != nullptr) {
            *type_out = 0;
        }
        return nullptr;
    }
    if (type_out != nullptr) {
        *type_out = type;
    }
    return buf->elements + static_cast<size_t>(index) * size;
}

void *helper_buffer(uint32_t helper_type, uint32_t size, uint32_t index, uint32_t *type_out,
                    const fib_hal_attr_t *attr) {
    if (type_out != nullptr) {
        *type_out = 0;
    }
    if (!in_use(attr)) {
        HAL_DBG(fwdhal::kHalErrors, "Attrinute buffer not in use");
        return nullptr;
    }
    for (const fib_hal_obj_buf_st *buf : attr->obj_buf) {
        if (buf != nullptr && buf->type == helper_type) {
            return element(buf, index, size, helper_type, type_out);
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

uint32_t fib_hal_max_indexes = 64;

uint32_t fib_hal_init_max_indexes(void) {
    fib_hal_max_indexes = 64;
    static uint16_t (*const buffer_size)() = []() -> uint16_t (*)() {
        void *engine = _dlopen("libfwdhal_engine.dll", 0);  // its own handle, kept open
        return engine != nullptr
                   ? reinterpret_cast<uint16_t (*)()>(dlsym(engine, "fib_hal_engine_get_global_buffer_size"))
                   : nullptr;
    }();
    if (buffer_size != nullptr) {
        fib_hal_max_indexes = buffer_size();
    }
    return fib_hal_max_indexes;
}

uint32_t fib_hal_get_max_indexes(void) { return fib_hal_max_indexes; }

zerkno fib_hal_get_proto_from_attr_buf(const fib_hal_attr_t *attr_buf, uint32_t *proto) {
    if (proto == nullptr || !in_use(attr_buf) || attr_buf->obj_buf[0] == nullptr ||
        attr_buf->obj_buf[0]->elements == nullptr) {
        return 22;
    }
    uint32_t packet_proto;
    std::memcpy(&packet_proto, attr_buf->obj_buf[0]->elements + 8, sizeof packet_proto);
    switch (packet_proto) {
        case 12:
            *proto = FIB_HAL_PROTO_IPV4;
            break;
        case 19:
            *proto = FIB_HAL_PROTO_IPV6;
            break;
        case 13:
            *proto = FIB_HAL_PROTO_MPLS;
            break;
        default:
            *proto = FIB_HAL_PROTO_OTHER;
            break;
    }
    return 0;
}

void *fib_hal_get_object_buffer(const uint32_t *list, uint32_t type, uint32_t index, uint32_t *type_out,
                                const fib_hal_attr_t *attr_buf) {
    if (type_out != nullptr) {
        *type_out = 0;
    }
    uint32_t position = 0;
    if (!in_use(attr_buf) || fib_hal_object_in_list(list, type, &position) == 0 || position == 0 ||
        position > FIB_HAL_OBJECT_MAX) {
        return nullptr;
    }
    const fib_hal_obj_buf_st *buf = attr_buf->obj_buf[position - 1];
    if (buf == nullptr) {
        return nullptr;
    }
    // Replaced once by the buffer's own word: a word that names one of these types again is
    // not an element type (reading it again would give the same word for ever).
    if (resolved_by_buffer(type)) {
        type = buf->type;
    }
    const uint32_t size = type < kElementSize.size() && !resolved_by_buffer(type) ? kElementSize[type] : 0;
    if (size == 0) {
        HAL_DBG(fwdhal::kHalErrors, "Unexpected hal obj: %s(%d)\n", type_name(type), static_cast<int>(type));
        return nullptr;
    }
    return element(buf, index, size, buf->type, type_out);
}

void *fib_hal_get_helper_te_nh_object_buffer(uint32_t index, uint32_t *type_out,
                                             const fib_hal_attr_t *attr_buf) {
    return helper_buffer(FIB_HAL_OBJECT_HELPER_NHINFO_TE_NH, kHelperTeNhSize, index, type_out, attr_buf);
}

void *fib_hal_get_helper_nh_all_object_buffer(uint32_t index, uint32_t *type_out,
                                              const fib_hal_attr_t *attr_buf) {
    return helper_buffer(FIB_HAL_OBJECT_HELPER_NHINFO_ALL, kHelperNhAllSize, index, type_out, attr_buf);
}

}  // extern "C"
