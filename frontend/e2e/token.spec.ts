// The run's token: taken from the printed address, hidden from it, kept in the tab, never a cookie.
import { expect, test } from "./fixtures";

test("the token leaves the address, sets no cookie, survives a reload and a second opening", async ({
  kivrel,
  page,
  context,
}) => {
  await kivrel.open(page);
  expect(new URL(page.url()).search).toBe("");
  expect(await context.cookies()).toEqual([]);
  await expect(page.getByText("Loading...", { exact: true })).toHaveCount(0);

  await page.reload();
  await expect(page.getByText("Loading...", { exact: true })).toHaveCount(0);
  const status = await page.evaluate(async () => {
    const token = sessionStorage.getItem("kivrel-token") ?? "";
    const res = await fetch("/bridge/call", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Kivrel-Token": token },
      body: JSON.stringify({ method: "GetSyncStatus", args: [] }),
    });
    return res.status;
  });
  expect(status).toBe(200);

  // Without the header the bridge is closed, with or without cookies.
  const refused = await page.evaluate(async () => {
    const res = await fetch("/bridge/call", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ method: "GetSyncStatus", args: [] }),
    });
    return res.status;
  });
  expect(refused).toBe(401);

  const second = await context.newPage();
  await kivrel.open(second);
  expect(new URL(second.url()).search).toBe("");
});
