// Compiled only so that every gtest binary has one precompiled header to share.
