# Build identity and endpoint settings. The defaults live under example.com
# (reserved for documentation, RFC 2606) so that a default build never talks
# to a real third party; a production build sets the three endpoint settings.
set(GLENT_VERSION "2.13.1" CACHE STRING "Agent version")
set(GLENT_ENVIRONMENT "prod" CACHE STRING "Build environment (prod, dev, ...)")
set(GLENT_BUILDOS "windows" CACHE STRING "Operating system the build is for")
set(GLENT_SERVICE_DOMAIN "glent.example.com" CACHE STRING "DNS domain of the agent API and the web application")
set(GLENT_AGENT_API_LABEL "agentapi" CACHE STRING "First label of the agent API host")
set(GLENT_WEBAPP_LABEL "app" CACHE STRING "First label of the web application host")
set(GLENT_SUPPORT_EMAIL "support@glent.example.com" CACHE STRING "Support e-mail address shown in remedy hints")

# The commit is the revision of the source tree. The build itself reads it
# before every build (src/internal/buildflags, cmake/GlentWriteCommit.cmake),
# so it does not go stale after the next commit; GLENT_COMMIT is what it
# falls back to where git cannot tell (an exported tarball): forty zeros.
set(GLENT_COMMIT "0000000000000000000000000000000000000000")
find_package(Git QUIET)
