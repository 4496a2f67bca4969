#pragma once
// The one way into Boost.Process v2 (1.81). With BOOST_PROCESS_USE_STD_FS its
// headers miss these includes; BOOST_PROCESS_V2_SEPARATE_COMPILATION (set on
// the target) needs <boost/process/v2/src.hpp> in exactly one source file,
// child_process.cpp.
#include <boost/io/quoted.hpp>
#include <boost/optional.hpp>
#include <boost/type_traits/is_constructible.hpp>
#include <boost/type_traits/remove_pointer.hpp>

#include <boost/process/v2.hpp>
