/* Declares the shared greeting printer; both strings must be NUL-terminated. */
void greet(const char *word, const char *who);
