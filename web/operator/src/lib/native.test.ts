import { afterEach, describe, expect, it, vi } from 'vitest';
import { pickFile, pickFolder } from './native';

afterEach(() => {
  delete window.webkit;
});

describe('native pickers', () => {
  it('answer null in an ordinary browser', async () => {
    expect(await pickFolder()).toBeNull();
    expect(await pickFile()).toBeNull();
  });

  it("post to the window's handler and return the chosen path", async () => {
    const pickFolderHandler = vi.fn(async () => '/Users/ana/orvik-vault');
    const pickFileHandler = vi.fn(async () => null);
    window.webkit = {
      messageHandlers: {
        pick_folder: { postMessage: pickFolderHandler },
        pick_file: { postMessage: pickFileHandler },
      },
    };

    expect(await pickFolder()).toBe('/Users/ana/orvik-vault');
    expect(pickFolderHandler).toHaveBeenCalledWith({});
    // A cancelled dialog replies null.
    expect(await pickFile()).toBeNull();
    expect(pickFileHandler).toHaveBeenCalledWith({});
  });
});
