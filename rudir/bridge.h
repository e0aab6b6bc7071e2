// The call bridge between Skype calls and the handsets' call.
#pragma once

// The handset's recall key.
void HandleRecall();

// A Skype "CALL " notification: the text after "CALL ".
void HandleCallNotification(const char* text);

// A Skype "ERROR " notification: the text after "ERROR ".
void HandleErrorNotification(const char* text);
