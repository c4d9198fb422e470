import { useTranslation } from "react-i18next";

const POPUP_LAYER_ID = "popup-layer";

/**
 * Where menus and tooltips open: a named region of the page, so that what they show
 * belongs to a landmark like everything else. Placed once, beside the pages.
 */
export function PopupLayer() {
  const { t } = useTranslation("common");
  return <div id={POPUP_LAYER_ID} role="region" aria-label={t("popup_layer")} />;
}

/**
 * The container for a menu or tooltip that opens now. While a dialog is open the page
 * beneath it is hidden from assistive technology, the layer too: what opens then goes
 * to the document's end, beside the dialog.
 */
export function popupLayer(): HTMLElement | undefined {
  if (document.querySelector("[role=dialog], [role=alertdialog]")) return undefined;
  return document.getElementById(POPUP_LAYER_ID) ?? undefined;
}
