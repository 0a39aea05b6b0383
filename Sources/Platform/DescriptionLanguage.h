#pragma once

namespace platform {

// The language of the platform's error descriptions shown to the user.
enum class DescriptionLanguage { english, russian };

// The language descriptions take when the caller names none. It is English
// until the application sets its interface language, once at start.
void setDescriptionLanguage(DescriptionLanguage language);
DescriptionLanguage descriptionLanguage();

}  // namespace platform
