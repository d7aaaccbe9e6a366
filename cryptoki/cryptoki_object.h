// Root of the classes that stand for objects on a token.
#pragma once

class CCryptokiObject {};
