/*
 * Builds the script that stands in for a browser's own popups and ties it to one bound function.
 * The script installs itself once per window, guarded by a flag defined without being writable.
 * Capture-phase listeners for mousedown, click, keydown and contextmenu, plus a replaced
 * showPicker, turn a press on a drop-down list, a picker field's button or a right-click into one
 * request object. askOnce lets only one request be outstanding and gives null to any other. An
 * accepted answer is checked against its field before it is written, and then input and change
 * events are fired as a user's choice would fire them.
 */
#include "PagePopupScript.h"

#include "BindingValue.h"

namespace korvex {

namespace {

// Runs in the page's own documents before their scripts; ASK is replaced by the bound function's name.
constexpr std::string_view script = R"JS((() => {
  if (window.__korvexPopupsInstalled) return;
  Object.defineProperty(window, '__korvexPopupsInstalled', { value: true });
  const ask = (request) => typeof window[ASK] === 'function' ? window[ASK](request) : Promise.resolve(null);
  const boxOf = (element) => {
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  };
  const targetOf = (event) => event.composedPath()[0];
  let asking = false;
  // One popup at a time, as in a browser window: a second request while one is open is dropped.
  const askOnce = async (request) => {
    if (asking) return null;
    asking = true;
    try { return await ask(request); } finally { asking = false; }
  };
  const settle = (input) => {
    input.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  };

  // Select lists (not the multiple-choice boxes drawn inside the page).
  const isDropDown = (element) => element instanceof HTMLSelectElement && !element.multiple && element.size <= 1 && !element.disabled;
  const optionItem = (option, groupDisabled) => ({
    label: option.label, index: option.index, disabled: option.disabled || groupDisabled, selected: option.selected,
  });
  const listItems = (select) => {
    const items = [];
    for (const child of select.children) {
      if (child instanceof HTMLOptionElement) {
        items.push(optionItem(child, false));
      } else if (child instanceof HTMLOptGroupElement) {
        items.push({ group: child.label, disabled: child.disabled });
        for (const option of child.children)
          if (option instanceof HTMLOptionElement) items.push(optionItem(option, child.disabled));
      } else if (child instanceof HTMLHRElement) {
        items.push({ separator: true });
      }
    }
    return items;
  };
  const openList = async (select) => {
    const chosen = await askOnce({ kind: 'select', box: boxOf(select), items: listItems(select) });
    if (!Number.isInteger(chosen) || chosen < 0 || chosen >= select.options.length) return;
    if (chosen === select.selectedIndex || select.options[chosen].disabled) return;
    select.selectedIndex = chosen;
    settle(select);
  };

  // Colour and date pickers.
  const dateTypes = new Set(['date', 'datetime-local', 'month', 'week']);
  const hasPicker = (element) => element instanceof HTMLInputElement && !element.disabled && !element.readOnly
      && (element.type === 'color' || element.type === 'time' || dateTypes.has(element.type));
  const pad = (n, width = 2) => String(n).padStart(width, '0');
  // The day an input's value names ("" when it has none), and the value a chosen day gives it.
  const dayOf = (input) => {
    const value = input.value;
    if (input.type === 'date' || input.type === 'datetime-local') return value.slice(0, 10);
    if (input.type === 'month') return value ? value + '-01' : '';
    const week = /^(\d{4,})-W(\d{2})$/.exec(value);
    if (!week) return '';
    // Monday of ISO week: the week holding 4 January is week 1.
    const jan4 = new Date(Date.UTC(Number(week[1]), 0, 4));
    const monday = new Date(jan4.getTime() - ((jan4.getUTCDay() + 6) % 7) * 86400000 + (Number(week[2]) - 1) * 7 * 86400000);
    return monday.toISOString().slice(0, 10);
  };
  const valueFor = (input, day) => {
    if (input.type === 'date') return day;
    if (input.type === 'datetime-local') return day + 'T' + (input.value.slice(11) || '00:00');
    if (input.type === 'month') return day.slice(0, 7);
    const date = new Date(day + 'T00:00:00Z');
    const thursday = new Date(date.getTime() + (3 - (date.getUTCDay() + 6) % 7) * 86400000);
    const firstThursday = new Date(Date.UTC(thursday.getUTCFullYear(), 0, 4));
    const week = 1 + Math.round(((thursday - firstThursday) / 86400000 - 3 + (firstThursday.getUTCDay() + 6) % 7) / 7);
    return thursday.getUTCFullYear() + '-W' + pad(week);
  };
  const limitOf = (input, attribute) => {
    const value = input.getAttribute(attribute) || '';
    if (input.type === 'date' || input.type === 'datetime-local') return /^\d{4,}-\d{2}-\d{2}/.test(value) ? value.slice(0, 10) : '';
    return '';
  };
  const openPicker = async (input) => {
    if (input.type === 'color') {
      const chosen = await askOnce({ kind: 'colour', box: boxOf(input), value: input.value });
      if (typeof chosen !== 'string' || !/^#[0-9a-f]{6}$/.test(chosen) || chosen === input.value) return;
      input.value = chosen;
      settle(input);
      return;
    }
    if (input.type === 'time') {
      // Seconds when the field steps by less than a minute or its value has them.
      const step = Number(input.getAttribute('step'));
      const seconds = (Number.isFinite(step) && step > 0 && step < 60) || input.value.length > 5;
      const chosen = await askOnce({ kind: 'time', box: boxOf(input), value: input.value, seconds });
      if (typeof chosen !== 'string' || !/^\d{2}:\d{2}(:\d{2})?$/.test(chosen) || chosen === input.value) return;
      input.value = chosen;
      if (input.value === chosen) settle(input);
      return;
    }
    const chosen = await askOnce({ kind: 'date', box: boxOf(input), value: dayOf(input), min: limitOf(input, 'min'), max: limitOf(input, 'max') });
    if (typeof chosen !== 'string' || !/^\d{4,}-\d{2}-\d{2}$/.test(chosen)) return;
    const value = valueFor(input, chosen);
    if (value === input.value) return;
    input.value = value;
    settle(input);
  };
  // The calendar (or clock) button of a date or time field: the end of the field, inside its border and
  // padding.
  const onCalendarButton = (input, event) => {
    const r = input.getBoundingClientRect();
    const style = getComputedStyle(input);
    const end = r.right - parseFloat(style.borderRightWidth || '0') - parseFloat(style.paddingRight || '0');
    return event.clientX >= end - 22 && event.clientX <= end + 2;
  };
  const nativeShowPicker = HTMLInputElement.prototype.showPicker;
  if (nativeShowPicker) {
    HTMLInputElement.prototype.showPicker = function () {
      if (!hasPicker(this)) return nativeShowPicker.call(this);
      openPicker(this);
    };
  }

  addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !event.isTrusted) return;
    const target = targetOf(event);
    if (isDropDown(target)) {
      event.preventDefault();
      target.focus();
      openList(target);
    } else if (hasPicker(target) && target.type !== 'color' && onCalendarButton(target, event)) {
      event.preventDefault();
      target.focus();
      openPicker(target);
    }
  }, true);
  // A colour field opens its picker when activated: a click, or Space and Enter on it.
  addEventListener('click', (event) => {
    const target = targetOf(event);
    if (target instanceof HTMLInputElement && target.type === 'color' && hasPicker(target)) {
      event.preventDefault();
      openPicker(target);
    }
  }, true);
  addEventListener('keydown', (event) => {
    const target = targetOf(event);
    const opens = (event.altKey && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) || event.key === 'F4';
    if (isDropDown(target) && (opens || (event.key === ' ' && !event.ctrlKey && !event.altKey))) {
      event.preventDefault();
      openList(target);
    } else if (hasPicker(target) && target.type !== 'color' && opens) {
      event.preventDefault();
      openPicker(target);
    }
  }, true);

  // The context menu, unless the page shows one of its own (it prevents the event's default).
  const textTypes = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);
  const isTextField = (element) => element instanceof HTMLTextAreaElement
      || (element instanceof HTMLInputElement && textTypes.has(element.type));
  addEventListener('contextmenu', (event) => {
    if (event.defaultPrevented || !event.isTrusted) return;
    event.preventDefault();
    const target = targetOf(event);
    const element = target instanceof Element ? target : target.parentElement;
    const field = isTextField(element) ? element : null;
    const editable = field !== null ? !field.disabled && !field.readOnly : !!(element && element.isContentEditable);
    let selected = false;
    if (field !== null) {
      try { selected = field.selectionStart !== field.selectionEnd; } catch (e) { selected = false; }
    } else {
      const selection = document.getSelection();
      selected = !!selection && !selection.isCollapsed;
    }
    // A password's text never leaves the field through the menu.
    const secret = field instanceof HTMLInputElement && field.type === 'password';
    const link = element && element.closest('a[href]');
    askOnce({
      kind: 'menu', point: [event.clientX, event.clientY], editable,
      canCut: editable && selected && !secret, canCopy: selected && !secret, canPaste: editable,
      link: link ? link.href : '',
    });
  });
})();
)JS";

}  // namespace

// In the returned script, a month value shows as its first day. A week value shows as the Monday
// of that ISO week, and a chosen day turns back into the ISO week holding its Thursday, with that
// Thursday's year. A datetime-local value keeps its time, or gets 00:00 when it has none. min and
// max reach the picker only for date and datetime-local fields. A time request asks for seconds
// when the field's step is below 60 or its value is longer than hh:mm. A time answer is followed
// by events only if the field kept the value written to it.
std::string buildPagePopupScript(std::string_view functionName)
{
    // A fresh copy, so each call substitutes into its own text and the constant stays as it is.
    std::string text(script);
    // This text from quoteForPage takes the place of each ASK, so both window[ASK] lookups in the
    // script use the property it names.
    const std::string quoted = quoteForPage(functionName);
    // Each search starts just past the text inserted last. If the quoted name itself contains ASK,
    // that occurrence is skipped rather than replaced again, so the loop ends after the script's
    // two occurrences.
    for (auto at = text.find("ASK"); at != std::string::npos; at = text.find("ASK", at + quoted.size()))
        text.replace(at, 3, quoted);
    return text;
}

}  // namespace korvex
