// Reflection helpers the interoperability tests share: a libprotobuf message by name, every
// field set with the widest encodings, and whether libprotobuf knew every field it read.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pb_reflect {

namespace pb = google::protobuf;

// The message "wire.<name>"; `Anchor` is any message of the same .proto (it keeps the file's
// descriptors linked in).
template <class Anchor>
std::unique_ptr<pb::Message> new_pb(const char *name) {
    (void)Anchor::default_instance();
    const pb::Descriptor *d =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string("wire.") + name);
    if (!d) return nullptr;
    return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// Every field set through reflection, with values that take the widest encodings: varints of
// five and ten bytes, fixed32 with the top bit, 16-byte strings, three elements per run.
inline void set_all(pb::Message &m, unsigned seed) {
    using T = pb::FieldDescriptor;
    const pb::Reflection *rf = m.GetReflection();
    for (int i = 0; i < m.GetDescriptor()->field_count(); i++) {
        const T *fd = m.GetDescriptor()->field(i);
        const uint32_t u = 0xf0000000u | (seed << 8) | unsigned(fd->number());
        if (fd->is_repeated()) {
            for (unsigned j = 0; j < 3; j++) set_all(*rf->AddMessage(&m, fd), seed * 3 + j);
        } else if (fd->cpp_type() == T::CPPTYPE_MESSAGE) {
            set_all(*rf->MutableMessage(&m, fd), seed + unsigned(fd->number()));
        } else if (fd->cpp_type() == T::CPPTYPE_UINT32) {
            rf->SetUInt32(&m, fd, u);
        } else if (fd->cpp_type() == T::CPPTYPE_UINT64) {
            rf->SetUInt64(&m, fd, uint64_t(u) << 32 | seed);
        } else if (fd->cpp_type() == T::CPPTYPE_BOOL) {
            rf->SetBool(&m, fd, true);
        } else if (fd->cpp_type() == T::CPPTYPE_STRING) {
            rf->SetString(&m, fd, std::string(16, char('A' + (seed + fd->number()) % 26)));
        } else {
            ADD_FAILURE() << fd->full_name();
        }
    }
}

// Whether libprotobuf read every field of the message, at any depth, as one of its own.
inline bool all_known(const pb::Message &m) {
    const pb::Reflection *rf = m.GetReflection();
    if (!rf->GetUnknownFields(m).empty()) return false;
    std::vector<const pb::FieldDescriptor *> set;
    rf->ListFields(m, &set);
    for (const pb::FieldDescriptor *fd : set) {
        if (fd->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (fd->is_repeated()) {
            for (int j = 0; j < rf->FieldSize(m, fd); j++)
                if (!all_known(rf->GetRepeatedMessage(m, fd, j))) return false;
        } else if (!all_known(rf->GetMessage(m, fd))) {
            return false;
        }
    }
    return true;
}

}  // namespace pb_reflect
