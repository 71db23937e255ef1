// Internal to mailtext: what the MIME walk and the HTML reduction share.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::detail {

// The charset an HTML document names for itself (<meta charset="..."> or its http-equiv form); empty
// when it names none.
std::string metaCharset(std::string_view html);

} // namespace quillbox::detail
