"""The player account and the news in the real window, driven by clicks against
the stand-in: sign-in through the dialog (a wrong password first), the sidebar's
player block, the account page with its gold history, a rune built and found in
the vault, news articles opened from the news tab (one of them carrying script
that must not run), and sign-out.

Set VH_SCREENSHOTS to a folder (docs/screenshots) to keep the pictures of the
sign-in dialog, the account page, the rune builder and a news article;
otherwise they go to the launcher's temporary home.
"""
import json
import unittest

from game_road import WindowTest, labelled, type_into
from harness import wait_for, wait_for_value, wait_until

TESTER = ("tester@vornhold.test", "Tester-pass1")


class Account(WindowTest):
    settle = 0.5

    # --- Helpers --------------------------------------------------------------
    def wait_text(self, css, expected, timeout=10):
        return self.app.wait_for_text(css, expected, timeout)

    def wait_js(self, script, expected, what=None):
        return self.app.wait_for_js(script, expected, what=what)

    def stored_session(self, holds, what):
        """The stored session (the page's auth store) once `holds` is true of it."""
        return wait_for(lambda: json.loads(self.js("return localStorage.getItem('auth-store')") or "null"),
                        lambda stored: stored is not None and holds(stored["state"]), what=what)["state"]

    def dialog_text(self):
        return self.js("return document.querySelector('[role=dialog]')?.innerText ?? null")

    def images_loaded(self, css):
        """Every image below `css` is shown from the image cache (a local object URL) and decoded."""
        return self.js("""
            const root = document.querySelector(arguments[0]);
            const imgs = root ? [...root.querySelectorAll('img')] : [];
            return imgs.length > 0 && !root.querySelector('[role=progressbar]') &&
                imgs.every(i => i.src.startsWith('blob:') && i.complete && i.naturalWidth > 0);
        """, css)

    # --- The road ---------------------------------------------------------------
    def test_account_and_news(self):
        app = self.app
        self.wait_splash_gone()
        app.click(css="[data-testid=mods-tab-tip] button")
        app.click(xpath="//*[@role='status']//button[normalize-space()='Got it']", timeout=15)  # the settings tip

        # Signed out: the tip and the Sign In button; the button also puts the tip away.
        self.assertIsNotNone(app.find("[data-testid=sign-in-tip]"))
        app.click(css="[data-testid=sidebar-sign-in]")
        app.find("[role=dialog] input[name=email]")
        self.wait_js("return !!document.querySelector('[data-testid=sign-in-tip]')", False, "the tip put away")
        self.wait_js("return localStorage.getItem('sign_in_tip_dismissed')", "1")
        self.wait_js("return document.activeElement?.name ?? null", "email", "the e-mail field to have the focus")

        # A wrong password is told as such and the dialog stays.
        type_into(self.app, "[role=dialog] input[name=email]", TESTER[0])
        type_into(self.app, "[role=dialog] input[name=password]", "Wrong-pass1")
        app.click(xpath=labelled("Sign In"))
        app.find_text("Invalid email or password.", "[role=dialog] [role=alert]")

        type_into(self.app, "[role=dialog] input[name=password]", TESTER[1])
        self.wait_js("return !!document.querySelector('[role=dialog] [role=alert]')", False, "typing to clear the error")
        self.shot("sign-in-dialog")
        app.click(xpath=labelled("Sign In"))
        wait_until(lambda: not self.js("return !!document.querySelector('[role=dialog]')"), 15, what="dialog closed")

        # The sidebar shows the player, the gold and the statistics.
        self.wait_text("[data-testid=profile-username]", "Tester")
        self.wait_text("[data-testid=profile-gold]", "1,250")
        self.wait_text("[data-testid=profile-level]", "Level 3")
        self.wait_text("[data-testid=profile-points]", "340")
        stored = self.stored_session(lambda s: s["msPassword"], "the stored game sign-in")
        self.assertNotIn(TESTER[1], json.dumps(stored), "the password is never stored in clear")
        with open(app.log_path(), encoding="utf-8", errors="replace") as log:
            self.assertNotIn(TESTER[1], log.read())

        # The account page: profile link, gold badge and its history.
        app.click(css="[data-testid=profile-username]")
        app.find("[data-testid=account-page]")
        self.wait_text("[data-testid=account-page] h1", "My Account")
        self.wait_text("[data-testid=gold-badge]", "1,250")
        app.click(css="[data-testid=gold-badge]")
        app.find_text("Page 1 / 2", "[data-testid=gold-pager] span")
        self.wait_js("return document.querySelectorAll('[role=dialog] tbody tr').length", 15, "15 gold history rows")
        wait_for(self.dialog_text, lambda t: "+35" in (t or ""), what="+35 in the gold history")
        app.click(xpath=labelled("Next"))
        app.find_text("Page 2 / 2", "[data-testid=gold-pager] span")
        app.click(css="[data-testid=gold-history-close]")
        wait_until(lambda: not self.js("return !!document.querySelector('[role=dialog]')"), 5, what="history closed")

        # The vault holds the seeded runes.
        app.click(css="[data-testid=account-tab-vault]")
        app.find_text("Active Items (2 / 5)", "h2")
        app.find_text("Item Storage (3)", "h2")
        wait_until(lambda: self.images_loaded("[data-testid=rune-vault]"), 15, what="vault images")
        app.click(css="[data-testid=stored-slots] button")
        app.find("[data-testid=stored-selection]")
        self.shot("account-page")

        # The builder: Rune (11) leaves no room for White (5); Rune, Red, Beaver, Lungs leaves 4 points.
        app.click(css="[data-testid=account-tab-builder]")
        wait_until(lambda: self.images_loaded("[data-testid=intro-equation]"), 15, what="intro images")
        app.click(xpath=labelled("CREATE NEW ITEM"))
        for affix in ("type-4", "color-1", "passive-2", "active-1"):
            app.click(css=f"[data-testid=affix-{affix}]")
        self.wait_js("return document.querySelector('[data-testid=affix-color-4]')?.disabled ?? null", True,
                     "White to be out of reach")
        self.wait_text("[data-testid=points-left]", "\u2726 Points left: 4 / 15")
        wait_until(lambda: self.images_loaded("[data-testid=rune-builder]"), 15, what="builder images")
        self.shot("rune-builder")
        app.click(xpath=labelled("NEXT"))
        app.find_text("Are you sure you want to create this rune?")
        app.click(xpath=labelled("CREATE"))
        app.find_text("Your rune has been successfully created! You can access it in your rune vault now and equip it.")
        self.wait_js("return document.querySelector('[data-testid=rune-builder] [data-testid=rune-image]')"
                     "?.dataset.code ?? null", "4121", "the new rune's picture")
        self.wait_text("[data-testid=gold-badge]", "1,150")
        self.wait_text("[data-testid=profile-gold]", "1,150")
        app.find("[data-testid=vault-dot]")
        app.click(css="[data-testid=account-tab-vault]")
        app.find_text("Item Storage (4)", "h2")
        wait_for(lambda: self.js("return [...document.querySelectorAll('[data-testid=stored-slots] "
                                 "[data-testid=rune-image]')].map(e => e.dataset.code)"),
                 lambda codes: codes[-1:] == ["4121"], what="the new rune last in the storage")
        self.wait_js("return !!document.querySelector('[data-testid=vault-dot]')", False, "the vault's dot to go")

        # The news tab of the stable channel: four cards and more on request.
        app.click(css="[data-testid=channel-stable]")
        app.find("[data-testid=news-list]", timeout=15)
        count = lambda: self.js("return document.querySelectorAll('[data-testid^=news-card-]').length")
        wait_for_value(count, 4, what="four news cards")
        self.shot("news-list")
        app.click(css="[data-testid=news-load-more]")
        wait_for_value(count, 8, what="eight cards")

        # An article with sanitised Markdown: links open outside, images come from the image cache.
        app.click(css="[data-testid=news-card-9]")
        app.find_text("Frostfall Update 1.0.4 is live", "h1")
        self.wait_js("const a = document.querySelector('[data-testid=article-body] a');"
                     "return a && [a.target, a.rel, a.getAttribute('href')]",
                     ["_blank", "noreferrer noopener nofollow", "https://vornhold2.net/news/frostfall"], "the article's link")
        wait_until(lambda: self.images_loaded("[data-testid=article-body]"), 15, what="article image")
        self.js("document.getElementById('content').scrollTop = 0; return null")
        self.shot("news-article")

        # An article carrying script: nothing of it runs or stays.
        app.click(xpath="//button[normalize-space()='RETURN']")
        app.find("[data-testid=news-list]", timeout=15)
        app.click(css="[data-testid=news-load-more]")
        app.click(css="[data-testid=news-card-5]")
        app.find_text("Community spotlight: fan art", "h1")
        wait_until(lambda: self.images_loaded("[data-testid=article-body]"), 15, what="spotlight image")
        body = self.js("""
            const b = document.querySelector('[data-testid=article-body]');
            return {scripts: b.querySelectorAll('script, style').length,
                    handlers: [...b.querySelectorAll('*')].filter(e => [...e.attributes].some(a => a.name.startsWith('on'))).length,
                    href: b.querySelector('a')?.getAttribute('href') ?? null,
                    injected: window.__newsInjected ?? null,
                    bodyShown: getComputedStyle(document.body).display};
        """)
        self.assertEqual(body, {"scripts": 0, "handlers": 0, "href": None, "injected": None, "bodyShown": "block"})

        # Sign out from the account menu.
        app.click(css="[data-testid=account-menu-button]")
        app.click(xpath="//*[@data-testid='account-menu']//button[normalize-space()='Sign Out']")
        app.find("[data-testid=sidebar-sign-in]")
        self.stored_session(lambda s: s["authToken"] is None and s["msPassword"] is None, "the stored session to go")


if __name__ == "__main__":
    unittest.main()
