# Sourced by the repository tests: a fresh GnuPG home in GNUPGHOME holding
# two throwaway signing keys, the agency's and someone else's, whose
# fingerprints land in $agency and $other. The gpg-agent that signing
# starts for that home would outlive the test: the caller ends it
# (end_gpg_agent, in its EXIT trap).
#   . throwaway_keys.sh GNUPG_HOME
export GNUPGHOME=$1
end_gpg_agent() { gpgconf --kill gpg-agent 2>/dev/null || true; }
rm -rf "$GNUPGHOME"
mkdir -m 700 "$GNUPGHOME"
new_key() {
  gpg --batch --quiet --passphrase '' --quick-gen-key "$1" ed25519 sign never 2>/dev/null
  gpg --batch --with-colons --list-secret-keys "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
agency=$(new_key "Test agency <apt@agency.test>")
other=$(new_key "Someone else <apt@other.test>")
[ -n "$agency" ] && [ -n "$other" ] || { echo "FAIL: gpg made no throwaway keys" >&2; exit 1; }
