#pragma once
// The oldest layout of the comment file, read only: a sequence of YAML
// front-matter documents, each a "comment" or a "reply" to one.
#include "project/comments_document.h"
#include "project/comments_text.h"

namespace orvik::project::comments_detail {

// Documents that do not read as a comment or a reply to an earlier one are
// kept as text, their "---" lines escaped as a body's would be.
CommentsDocument parse_legacy_form(Lines lines);

}  // namespace orvik::project::comments_detail
